// A small C-style layer over RAR archives with the calls and records that a caller of a RAR
// decompression library expects: open, read one header, skip or test one entry, close, and a
// callback for data, passwords and volumes. Headers come from our own reader, data from our own
// decoders (codecs/rar/), reading each entry's parts where the headers found them (rar_parts.h).
// The layer never writes a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/rar/rar_codes.h"

namespace ravelbox::rar {

using UNRARCALLBACK = int (*)(unsigned msg, std::intptr_t user_data, std::intptr_t p1, std::intptr_t p2);

struct RAROpenArchiveDataEx {
    const char* ArcName = nullptr;
    const wchar_t* ArcNameW = nullptr;
    unsigned OpenMode = 0;
    unsigned OpenResult = 0;
    char* CmtBuf = nullptr;
    unsigned CmtBufSize = 0;
    unsigned CmtSize = 0;
    unsigned CmtState = 0;
    unsigned Flags = 0;
    UNRARCALLBACK Callback = nullptr;
    std::intptr_t UserData = 0;
    unsigned OpFlags = 0;
    const wchar_t* MarkOfTheWeb = nullptr;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];       // the stored bytes of a name without a Unicode form, else UTF-8
    wchar_t FileNameW[1024];
    unsigned Flags;
    unsigned PackSize;
    unsigned PackSizeHigh;
    unsigned UnpSize;
    unsigned UnpSizeHigh;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime;
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    unsigned DictSize;         // KiB
    wchar_t* RedirName;
    unsigned RedirNameSize;
    unsigned RedirType;
    unsigned DirTarget;
    unsigned MtimeLow;
    unsigned MtimeHigh;
    // Ours: 1 when the name was stored without its Unicode form, so FileName holds bytes in an
    // unknown code page and FileNameW their reading as UTF-8 or Latin-1.
    unsigned NameBytesOnly;
};

struct RarLayerArchive;
using HANDLE = RarLayerArchive*;

HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data);
int RARReadHeaderEx(HANDLE archive, RARHeaderDataEx* header);
int RARProcessFileW(HANDLE archive, int operation, const wchar_t* dest_path, const wchar_t* dest_name);
int RARCloseArchive(HANDLE archive);

// Ours: the data of the current entry pulled instead of pushed through the callback, for callers
// that read it as a stream. RARStartData once, then RARReadData until it gives 0 bytes; the
// checksum is verified before the end is reported. The entry then counts as processed.
int RARStartData(HANDLE archive);
int RARReadData(HANDLE archive, void* buffer, std::size_t size, std::size_t* got);

// Ours: the current entry's data made ready to be decoded on another thread (rar_detached.h),
// for a non-solid archive: the password asked for, keys derived and the window checked against
// the memory limit here, through the callback, as RARStartData would. The entry then counts as
// processed. A layer code, as RARStartData gives it.
struct RarDetachedEntry;
int RARDetachData(HANDLE archive, RarDetachedEntry& out);

// Ours: after ERAR_FEATURE_UNSUPPORTED, the name of the feature ("RAR VM filter"); after
// ERAR_LARGE_DICT from decoding an entry's data (a PPMd model, whose size only the data gives),
// the memory it needs against the limit; empty otherwise. Valid until the next call on the archive.
const char* RARUnsupportedFeature(HANDLE archive);

}  // namespace ravelbox::rar
