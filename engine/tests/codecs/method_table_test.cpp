// The method table: every method ZIP, 7z and single streams read is found under its number, id or
// compression; unknown ones are refused with the texts users have always seen.
#include <gtest/gtest.h>

#include <set>

#include "codecs/method_table.h"
#include "codecs/decoder_test_util.h"
#include "formats/sevenz/sevenz_coders.h"
#include "formats/zip/zip_methods.h"

namespace ravelbox::test {
namespace {

// Checks the method table through each kind of key it is searched by: ZIP numbers, 7z ids and
// stream compressions. The lookups are compared with lists written out here, and the refusals go
// through the functions that open a decoder, so the error kind and text are covered along with the
// missing row. The last tests walk the table itself for duplicate keys and ask for a decoder where
// a row has none. A method added to the table needs its key in the matching list here, and out of
// the list of refused ones.
TEST(MethodTable, FindsEveryZipMethodAndRefusesOthers) {
    struct Case {
        std::uint16_t number;
        Method method;
    };
    const Case readable[] = {{0, Method::Copy},  {8, Method::Deflate}, {9, Method::Deflate64}, {12, Method::Bzip2},
                             {14, Method::Lzma}, {93, Method::Zstd},   {95, Method::Xz},         {98, Method::PpmdI}};
    for (const Case& c : readable) {
        const MethodInfo* row = method_by_zip(c.number);
        // Stops the test on a null row, because the next check reads through the pointer.
        ASSERT_NE(row, nullptr) << c.number;
        EXPECT_EQ(row->method, c.method) << c.number;
        EXPECT_TRUE(zip_method_supported(c.number)) << c.number;
    }
    // Implode, Shrink, the old PKWARE ones, WavPack, the AES marker (whose real method is elsewhere).
    for (std::uint16_t number : {1, 6, 10, 18, 19, 20, 97, 99, 65535}) {
        EXPECT_FALSE(zip_method_supported(number)) << number;
        auto r = open_zip_method(number, std::make_unique<CountingReader>(to_bytes("xx")), 2);
        ASSERT_FALSE(r) << number;
        // The number goes into the text in decimal, so method 6 gives "compression method 6".
        EXPECT_EQ(r.error().text(), "compression method " + std::to_string(number));
        EXPECT_EQ(r.error().kind(), IoKind::InvalidInput);
    }
}

TEST(MethodTable, NamesEverySevenzCoderAndRefusesOthers) {
    struct Case {
        std::uint64_t id;
        std::uint32_t id_size;
        const char* name;
    };
    // The filters stand here twice, under a four-byte id and a one-byte one: 0x03030103 and 0x04
    // must both give "BCJ".
    const Case known[] = {
        {0x00, 1, "Copy"},         {0x03, 1, "Delta"},        {0x21, 1, "LZMA2"},         {0x030101, 3, "LZMA"},
        {0x0A, 1, "ARM64"},        {0x0B, 1, "RISCV"},        {0x03030103, 4, "BCJ"},     {0x04, 1, "BCJ"},
        {0x0303011B, 4, "BCJ2"},   {0x03030205, 4, "PPC"},    {0x05, 1, "PPC"},           {0x03030401, 4, "IA64"},
        {0x06, 1, "IA64"},         {0x03030501, 4, "ARM"},    {0x07, 1, "ARM"},           {0x03030701, 4, "ARMT"},
        {0x08, 1, "ARMT"},         {0x03030805, 4, "SPARC"},  {0x09, 1, "SPARC"},         {0x030401, 3, "PPMD"},
        {0x040108, 3, "Deflate"},  {0x040109, 3, "Deflate64"}, {0x040202, 3, "BZip2"},    {0x06F10701, 4, "7zAES"},
    };
    for (const Case& c : known) {
        SevenzCoder coder;
        coder.method = c.id;
        coder.id_size = c.id_size;
        EXPECT_EQ(sevenz_method_name(coder), c.name) << std::hex << c.id;
        // The lookup takes the id's value alone; its length in bytes goes only into the coder
        // above.
        ASSERT_NE(method_by_sevenz(c.id), nullptr) << std::hex << c.id;
    }
    // Coders 7z writers use that this engine does not read: zstd, Brotli, LZ4, the ARJ and RAR ones.
    struct Unknown {
        std::uint64_t id;
        std::uint32_t id_size;
        const char* text;
    };
    // The text shows the id in hex with two digits for each of its id_size bytes, leading zero
    // kept: 0x040301 in 3 bytes reads "040301", not "40301".
    const Unknown unknown[] = {{0x04F71101, 4, "method 04F71101"},
                               {0x04F71102, 4, "method 04F71102"},
                               {0x04F71104, 4, "method 04F71104"},
                               {0x040301, 3, "method 040301"}};
    for (const Unknown& u : unknown) {
        EXPECT_EQ(method_by_sevenz(u.id), nullptr) << u.text;
        SevenzCoder coder;
        coder.method = u.id;
        coder.id_size = u.id_size;
        std::vector<std::unique_ptr<Reader>> inputs;
        // The inputs are moved into the call below, so each case builds its own.
        inputs.push_back(std::make_unique<CountingReader>(to_bytes("xx")));
        auto r = make_sevenz_coder(coder, std::move(inputs), SevenzDecodeOptions{}, 10);
        ASSERT_FALSE(r) << u.text;
        EXPECT_EQ(r.error().kind, SevenzFailure::Kind::UnsupportedMethod) << u.text;
        EXPECT_EQ(r.error().text, u.text);
    }
}

TEST(MethodTable, EveryStreamCompressionHasItsDecoder) {
    for (auto compression : {StreamCompression::Gzip, StreamCompression::Bzip2, StreamCompression::Xz,
                             StreamCompression::Zstd, StreamCompression::Lz4, StreamCompression::Lzma,
                             StreamCompression::Brotli}) {
        // This lookup gives a reference, with no null to test for, so comparing the row's own key
        // is what shows that the right row came back.
        const MethodInfo& row = method_by_stream(compression);
        EXPECT_EQ(row.stream, compression) << short_name(compression);
        EXPECT_NE(row.decoder, nullptr) << short_name(compression);
    }
}

// Each key finds one row at most, and each row is found by its method.
TEST(MethodTable, KeysAreUnique) {
    std::set<std::uint16_t> zip;
    std::set<std::uint64_t> sevenz;
    std::set<StreamCompression> streams;
    for (const MethodInfo& row : all_methods()) {
        // Compares addresses: method_info must give the table's own row, not a copy or another row
        // with the same contents.
        EXPECT_EQ(&method_info(row.method), &row) << row.name;
        if (row.zip_method) {
            EXPECT_TRUE(zip.insert(*row.zip_method).second) << row.name;
        }
        // Long and short ids share one set, so the short id of one method may not equal the long
        // id of another either. UINT64_MAX marks a missing id and is left out, or two rows without
        // one would count as duplicates.
        for (std::uint64_t id : {row.sevenz_id, row.sevenz_short_id}) {
            if (id != UINT64_MAX) {
                EXPECT_TRUE(sevenz.insert(id).second) << row.name;
            }
        }
        if (row.stream) {
            EXPECT_TRUE(streams.insert(*row.stream).second) << row.name;
        }
    }
}

TEST(MethodTable, RowsWithoutADecoderSaySo) {
    // BCJ2 can be found by its 7z id, yet it merges several input streams and so cannot be opened
    // over a single reader. The call must give an error here.
    auto r = open_method_decoder(method_info(Method::Bcj2), std::make_unique<CountingReader>(to_bytes("xx")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no decoder for BCJ2");
}

}  // namespace
}  // namespace ravelbox::test
