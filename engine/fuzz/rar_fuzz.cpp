// The RAR header reader (both generations, a stub before the marker), the listing built on it,
// and the layer's extraction path: every entry tested through our decoders, as a job reads it.
#include <cwchar>
#include <string>

#include "common/memory_limit.h"
#include "formats/rar/rar_dll.h"
#include "formats/rar/rar_headers.h"
#include "formats/rar/rar_listing.h"
#include "formats/rar/rar_wide.h"
#include "fuzz_input.h"

namespace {

// Decoded bytes past this end the entry: garbage may claim any size.
constexpr std::intptr_t kMaxOutput = 8 << 20;

struct Budget {
    std::intptr_t left = kMaxOutput;
};

int callback(unsigned msg, std::intptr_t user, std::intptr_t, std::intptr_t p2) {
    auto* budget = reinterpret_cast<Budget*>(user);
    switch (msg) {
    case ravelbox::rar::UCM_PROCESSDATA:
        budget->left -= p2;
        return budget->left > 0 ? 1 : -1;
    case ravelbox::rar::UCM_CHANGEVOLUMEW: return p2 != 0 ? 1 : -1;
    default: return -1;  // no password, no large dictionary
    }
}

void test_every_entry(const std::filesystem::path& path) {
    using namespace ravelbox::rar;
    const auto wide = ravelbox::to_wide_string(ravelbox::lossy_utf8(path.native()));
    Budget budget;
    RAROpenArchiveDataEx open{};
    open.ArcNameW = wide.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.Callback = callback;
    open.UserData = reinterpret_cast<std::intptr_t>(&budget);
    HANDLE archive = RAROpenArchiveEx(&open);
    if (archive == nullptr) return;
    auto header = std::make_unique<RARHeaderDataEx>();
    for (int entries = 0; entries < 4096 && budget.left > 0; ++entries) {
        *header = RARHeaderDataEx{};
        if (RARReadHeaderEx(archive, header.get()) != ERAR_SUCCESS) break;
        // Every other entry passed over, so that solid streams also decode skipped files later.
        (void)RARProcessFileW(archive, entries % 3 == 1 ? RAR_SKIP : RAR_TEST, nullptr, nullptr);
    }
    RARCloseArchive(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    // Windows stay small, whatever dictionary a header claims.
    set_decoder_memory_limit(64 << 20);
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    auto opened = rar::RarVolumeReader::open(source.path);
    if (auto* reader = std::get_if<rar::RarVolumeReader>(&opened)) {
        for (int blocks = 0; blocks < 4096; ++blocks) {
            const rar::RarBlock block = reader->next();
            if (!std::holds_alternative<rar::RarFileHeader>(block)) break;
        }
    }
    JobProgress progress;
    (void)list_rar(source, std::nullopt, progress);
    test_every_entry(source.path);
    return 0;
}
