// The compression libraries that most jobs never touch (xz and lzma, zstd, lz4, brotli, bzip2,
// the LHA decoders), called through forwarders that open each library on first use (see
// common/on_demand_library.h): a job that reads a ZIP or a RAR no longer binds them all at
// start-up. zlib and ISA-L stay linked: every job checks CRC-32s with them.
//
// Their headers mark the functions for export; declared without that here, the forwarders stay
// hidden.
#define ZSTDLIB_VISIBLE
#define ZSTDERRORLIB_VISIBLE
#define LZ4LIB_VISIBILITY
#define LZ4FLIB_VISIBILITY
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <bzlib.h>
#include <lha_decoder.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "common/on_demand_library.h"

namespace {
constinit ravelbox::OnDemandLibrary xz{RAVELBOX_LZMA_SONAME};
constinit ravelbox::OnDemandLibrary zstd{RAVELBOX_ZSTD_SONAME};
constinit ravelbox::OnDemandLibrary lz4{RAVELBOX_LZ4_SONAME};
constinit ravelbox::OnDemandLibrary brotli_decoder{RAVELBOX_BROTLIDEC_SONAME};
constinit ravelbox::OnDemandLibrary brotli_encoder{RAVELBOX_BROTLIENC_SONAME};
constinit ravelbox::OnDemandLibrary bzip2{RAVELBOX_BZ2_SONAME};
constinit ravelbox::OnDemandLibrary lha{RAVELBOX_LHASA_SONAME};
}  // namespace

// xz and lzma: streams, blocks and their index, raw filters, presets.
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_code, (lzma_stream* strm, lzma_action action) noexcept, (strm, action))
RAVELBOX_ON_DEMAND(xz, void, lzma_end, (lzma_stream* strm) noexcept, (strm))
RAVELBOX_ON_DEMAND(xz, uint64_t, lzma_memusage, (const lzma_stream* strm) noexcept, (strm))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_alone_decoder, (lzma_stream* strm, uint64_t memlimit) noexcept, (strm, memlimit))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_auto_decoder, (lzma_stream* strm, uint64_t memlimit, uint32_t flags) noexcept,
                   (strm, memlimit, flags))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_stream_decoder_mt, (lzma_stream* strm, const lzma_mt* options) noexcept,
                   (strm, options))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_stream_encoder_mt, (lzma_stream* strm, const lzma_mt* options) noexcept,
                   (strm, options))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_easy_encoder, (lzma_stream* strm, uint32_t preset, lzma_check check) noexcept,
                   (strm, preset, check))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_raw_decoder, (lzma_stream* strm, const lzma_filter* filters) noexcept,
                   (strm, filters))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_raw_encoder, (lzma_stream* strm, const lzma_filter* filters) noexcept,
                   (strm, filters))
RAVELBOX_ON_DEMAND(xz, uint64_t, lzma_raw_decoder_memusage, (const lzma_filter* filters) noexcept, (filters))
RAVELBOX_ON_DEMAND(xz, lzma_bool, lzma_lzma_preset, (lzma_options_lzma* options, uint32_t preset) noexcept,
                   (options, preset))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_properties_decode,
                   (lzma_filter* filter, const lzma_allocator* allocator, const uint8_t* props, size_t props_size) noexcept,
                   (filter, allocator, props, props_size))
RAVELBOX_ON_DEMAND(xz, void, lzma_filters_free, (lzma_filter* filters, const lzma_allocator* allocator) noexcept,
                   (filters, allocator))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_block_decoder, (lzma_stream* strm, lzma_block* block) noexcept, (strm, block))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_block_header_decode,
                   (lzma_block* block, const lzma_allocator* allocator, const uint8_t* in) noexcept,
                   (block, allocator, in))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_block_compressed_size, (lzma_block* block, lzma_vli unpadded_size) noexcept,
                   (block, unpadded_size))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_stream_header_decode, (lzma_stream_flags* options, const uint8_t* in) noexcept,
                   (options, in))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_stream_footer_decode, (lzma_stream_flags* options, const uint8_t* in) noexcept,
                   (options, in))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_stream_flags_compare,
                   (const lzma_stream_flags* a, const lzma_stream_flags* b) noexcept, (a, b))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_index_buffer_decode,
                   (lzma_index** i, uint64_t* memlimit, const lzma_allocator* allocator, const uint8_t* in,
                    size_t* in_pos, size_t in_size) noexcept,
                   (i, memlimit, allocator, in, in_pos, in_size))
RAVELBOX_ON_DEMAND(xz, void, lzma_index_end, (lzma_index* i, const lzma_allocator* allocator) noexcept, (i, allocator))
RAVELBOX_ON_DEMAND(xz, lzma_vli, lzma_index_block_count, (const lzma_index* i) noexcept, (i))
RAVELBOX_ON_DEMAND(xz, lzma_vli, lzma_index_stream_size, (const lzma_index* i) noexcept, (i))
RAVELBOX_ON_DEMAND(xz, lzma_ret, lzma_index_stream_flags, (lzma_index* i, const lzma_stream_flags* stream_flags) noexcept,
                   (i, stream_flags))
RAVELBOX_ON_DEMAND(xz, void, lzma_index_iter_init, (lzma_index_iter* iter, const lzma_index* i) noexcept, (iter, i))
RAVELBOX_ON_DEMAND(xz, lzma_bool, lzma_index_iter_next, (lzma_index_iter* iter, lzma_index_iter_mode mode) noexcept,
                   (iter, mode))

// zstd.
RAVELBOX_ON_DEMAND(zstd, unsigned, ZSTD_isError, (size_t code), (code))
RAVELBOX_ON_DEMAND(zstd, const char*, ZSTD_getErrorName, (size_t code), (code))
RAVELBOX_ON_DEMAND(zstd, ZSTD_ErrorCode, ZSTD_getErrorCode, (size_t result), (result))
RAVELBOX_ON_DEMAND(zstd, ZSTD_CCtx*, ZSTD_createCCtx, (void), ())
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_freeCCtx, (ZSTD_CCtx* cctx), (cctx))
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_CCtx_setParameter, (ZSTD_CCtx* cctx, ZSTD_cParameter param, int value),
                   (cctx, param, value))
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_compressStream2,
                   (ZSTD_CCtx* cctx, ZSTD_outBuffer* output, ZSTD_inBuffer* input, ZSTD_EndDirective end),
                   (cctx, output, input, end))
RAVELBOX_ON_DEMAND(zstd, ZSTD_DCtx*, ZSTD_createDCtx, (void), ())
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_freeDCtx, (ZSTD_DCtx* dctx), (dctx))
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_DCtx_reset, (ZSTD_DCtx* dctx, ZSTD_ResetDirective reset), (dctx, reset))
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_DCtx_setParameter, (ZSTD_DCtx* dctx, ZSTD_dParameter param, int value),
                   (dctx, param, value))
RAVELBOX_ON_DEMAND(zstd, ZSTD_bounds, ZSTD_dParam_getBounds, (ZSTD_dParameter param), (param))
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_DStreamInSize, (void), ())
RAVELBOX_ON_DEMAND(zstd, size_t, ZSTD_decompressStream, (ZSTD_DStream* zds, ZSTD_outBuffer* output, ZSTD_inBuffer* input),
                   (zds, output, input))

// lz4: blocks and frames.
RAVELBOX_ON_DEMAND(lz4, int, LZ4_compressBound, (int input_size), (input_size))
RAVELBOX_ON_DEMAND(lz4, int, LZ4_sizeofState, (void), ())
RAVELBOX_ON_DEMAND(lz4, int, LZ4_compress_fast_extState,
                   (void* state, const char* src, char* dst, int src_size, int capacity, int acceleration),
                   (state, src, dst, src_size, capacity, acceleration))
RAVELBOX_ON_DEMAND(lz4, int, LZ4_decompress_safe, (const char* src, char* dst, int compressed_size, int capacity),
                   (src, dst, compressed_size, capacity))
RAVELBOX_ON_DEMAND(lz4, unsigned, LZ4F_isError, (LZ4F_errorCode_t code), (code))
RAVELBOX_ON_DEMAND(lz4, const char*, LZ4F_getErrorName, (LZ4F_errorCode_t code), (code))
RAVELBOX_ON_DEMAND(lz4, LZ4F_errorCode_t, LZ4F_createCompressionContext, (LZ4F_cctx** cctx, unsigned version),
                   (cctx, version))
RAVELBOX_ON_DEMAND(lz4, LZ4F_errorCode_t, LZ4F_freeCompressionContext, (LZ4F_cctx* cctx), (cctx))
RAVELBOX_ON_DEMAND(lz4, size_t, LZ4F_compressBound, (size_t src_size, const LZ4F_preferences_t* prefs),
                   (src_size, prefs))
RAVELBOX_ON_DEMAND(lz4, size_t, LZ4F_compressBegin,
                   (LZ4F_cctx* cctx, void* dst, size_t capacity, const LZ4F_preferences_t* prefs),
                   (cctx, dst, capacity, prefs))
RAVELBOX_ON_DEMAND(lz4, size_t, LZ4F_compressUpdate,
                   (LZ4F_cctx* cctx, void* dst, size_t capacity, const void* src, size_t src_size,
                    const LZ4F_compressOptions_t* options),
                   (cctx, dst, capacity, src, src_size, options))
RAVELBOX_ON_DEMAND(lz4, size_t, LZ4F_compressEnd,
                   (LZ4F_cctx* cctx, void* dst, size_t capacity, const LZ4F_compressOptions_t* options),
                   (cctx, dst, capacity, options))
RAVELBOX_ON_DEMAND(lz4, LZ4F_errorCode_t, LZ4F_createDecompressionContext, (LZ4F_dctx** dctx, unsigned version),
                   (dctx, version))
RAVELBOX_ON_DEMAND(lz4, LZ4F_errorCode_t, LZ4F_freeDecompressionContext, (LZ4F_dctx* dctx), (dctx))
RAVELBOX_ON_DEMAND(lz4, size_t, LZ4F_decompress,
                   (LZ4F_dctx* dctx, void* dst, size_t* dst_size, const void* src, size_t* src_size,
                    const LZ4F_decompressOptions_t* options),
                   (dctx, dst, dst_size, src, src_size, options))

// brotli.
RAVELBOX_ON_DEMAND(brotli_decoder, BrotliDecoderState*, BrotliDecoderCreateInstance,
                   (brotli_alloc_func alloc, brotli_free_func free, void* opaque), (alloc, free, opaque))
RAVELBOX_ON_DEMAND(brotli_decoder, void, BrotliDecoderDestroyInstance, (BrotliDecoderState* state), (state))
RAVELBOX_ON_DEMAND(brotli_decoder, BrotliDecoderResult, BrotliDecoderDecompressStream,
                   (BrotliDecoderState* state, size_t* available_in, const uint8_t** next_in, size_t* available_out,
                    uint8_t** next_out, size_t* total_out),
                   (state, available_in, next_in, available_out, next_out, total_out))
RAVELBOX_ON_DEMAND(brotli_encoder, BrotliEncoderState*, BrotliEncoderCreateInstance,
                   (brotli_alloc_func alloc, brotli_free_func free, void* opaque), (alloc, free, opaque))
RAVELBOX_ON_DEMAND(brotli_encoder, void, BrotliEncoderDestroyInstance, (BrotliEncoderState* state), (state))
RAVELBOX_ON_DEMAND(brotli_encoder, BROTLI_BOOL, BrotliEncoderSetParameter,
                   (BrotliEncoderState* state, BrotliEncoderParameter param, uint32_t value), (state, param, value))
RAVELBOX_ON_DEMAND(brotli_encoder, BROTLI_BOOL, BrotliEncoderCompressStream,
                   (BrotliEncoderState* state, BrotliEncoderOperation op, size_t* available_in, const uint8_t** next_in,
                    size_t* available_out, uint8_t** next_out, size_t* total_out),
                   (state, op, available_in, next_in, available_out, next_out, total_out))
RAVELBOX_ON_DEMAND(brotli_encoder, BROTLI_BOOL, BrotliEncoderIsFinished, (BrotliEncoderState* state), (state))
RAVELBOX_ON_DEMAND(brotli_encoder, BROTLI_BOOL, BrotliEncoderHasMoreOutput, (BrotliEncoderState* state), (state))

// bzip2.
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzCompressInit, (bz_stream* strm, int block_size, int verbosity, int work_factor),
                   (strm, block_size, verbosity, work_factor))
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzCompress, (bz_stream* strm, int action), (strm, action))
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzCompressEnd, (bz_stream* strm), (strm))
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzDecompressInit, (bz_stream* strm, int verbosity, int small), (strm, verbosity, small))
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzDecompress, (bz_stream* strm), (strm))
RAVELBOX_ON_DEMAND(bzip2, int, BZ2_bzDecompressEnd, (bz_stream* strm), (strm))

// The LHA decoders.
RAVELBOX_ON_DEMAND(lha, LHADecoderType*, lha_decoder_for_name, (char* name), (name))
RAVELBOX_ON_DEMAND(lha, LHADecoder*, lha_decoder_new,
                   (LHADecoderType* type, LHADecoderCallback callback, void* callback_data, size_t stream_length),
                   (type, callback, callback_data, stream_length))
RAVELBOX_ON_DEMAND(lha, void, lha_decoder_free, (LHADecoder* decoder), (decoder))
RAVELBOX_ON_DEMAND(lha, size_t, lha_decoder_read, (LHADecoder* decoder, uint8_t* buf, size_t buf_len),
                   (decoder, buf, buf_len))
