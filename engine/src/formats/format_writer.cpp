/*
 * Finds a writer by scanning the format table in row order; the first row that lists the target
 * wins.
 */
#include "formats/format_writer.h"

#include <algorithm>

#include "formats/format_table.h"

namespace ravelbox {

const FormatWriter* format_writer(CompressTarget target) {
    for (const FormatRow& row : format_rows())
        if (row.writer && std::ranges::find(row.writer->targets, target) != row.writer->targets.end())
            return row.writer;
    return nullptr;
}

}  // namespace ravelbox
