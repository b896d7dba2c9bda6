// The coders of a 7z block, each a reader over its input streams: Copy, LZMA, LZMA2 and the branch
// and delta filters (through liblzma's raw decoder), Deflate, Deflate64, BZip2, BCJ2 and AES.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "crypto/sevenz_aes.h"
#include "formats/sevenz/sevenz_archive.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"
#include "common/reader.h"

namespace ravelbox {

// Keys derived for one password, kept so that a header, a proof and many blocks that share salt
// and power derive the key once. Shared by the workers of a job; keys are wiped when dropped.
class SevenzKeyCache {
public:
    std::optional<SevenzAesKey> key_for(const Password& password, const SevenzAesParams& params);

private:
    struct Entry {
        std::uint32_t power;
        std::vector<std::byte> salt;
        SevenzAesKey key;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// How many keys were derived in this process so far: a derivation costs up to 2^19 hashes and
// is done once per job (tests count them).
std::uint64_t sevenz_key_derivations();

// Decoder state that one worker keeps between blocks: each block's LZMA decoder reuses the
// dictionary the last one allocated instead of faulting in fresh memory for every block.
class SevenzCoderPool {
public:
    SevenzCoderPool();
    ~SevenzCoderPool();
    SevenzCoderPool(const SevenzCoderPool&) = delete;
    SevenzCoderPool& operator=(const SevenzCoderPool&) = delete;
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// What the coders of one block need besides their inputs.
struct SevenzDecodeOptions {
    const Password* password = nullptr;  // none, or the password to decrypt with
    SevenzKeyCache* keys = nullptr;      // optional
    const JobProgress* progress = nullptr;  // its cancel flag stops reads of packed data
    unsigned threads = 1;
    std::uint64_t memory_limit = 0;      // bytes a coder may use; 0: sevenz_memory_limit()
    SevenzCoderPool* pool = nullptr;     // optional; must outlive the block's readers
};

// Half the physical memory: a coder that would need more (an absurd dictionary) is refused.
std::uint64_t sevenz_memory_limit();

// The method's name for messages ("LZMA2", "PPMD"), or its identifier in hex when unknown.
std::string sevenz_method_name(const SevenzCoder& coder);

// Branch converters and Delta: coders that liblzma runs in front of an LZMA coder.
bool is_sevenz_lzma_filter(const SevenzCoder& coder);
bool is_sevenz_lzma_coder(const SevenzCoder& coder);

// One liblzma raw decoder for a run of filters, outermost first, optionally ending in an LZMA or
// LZMA2 coder (`last`) whose output is `last_out_size` bytes. Without `last`, the input is fed to
// the filters as is.
SevenzResult<std::unique_ptr<Reader>> make_sevenz_lzma_chain(std::span<const SevenzCoder* const> filters,
                                                             const SevenzCoder* last, std::uint64_t last_out_size,
                                                             std::unique_ptr<Reader> input,
                                                             const SevenzDecodeOptions& options);

// Any other coder, over its inputs in in-stream order. `out_size` is the size of its output (PPMd
// needs it to know where to stop).
SevenzResult<std::unique_ptr<Reader>> make_sevenz_coder(const SevenzCoder& coder,
                                                        std::vector<std::unique_ptr<Reader>> inputs,
                                                        const SevenzDecodeOptions& options,
                                                        std::uint64_t out_size = UINT64_MAX);

// Owns `inner` and gives exactly `count` of its bytes: an early end fails with UnexpectedEof.
std::unique_ptr<Reader> make_sevenz_sized_reader(std::unique_ptr<Reader> inner, std::uint64_t count);

}  // namespace ravelbox
