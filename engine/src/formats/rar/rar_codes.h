// The result codes and callback messages of the RAR layer (formats/rar/rar_dll.h). The values are
// the ones callers of such a layer expect; 26 and 27 are ours.
#pragma once

namespace ravelbox::rar {

inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;
inline constexpr int ERAR_BAD_ARCHIVE = 13;
inline constexpr int ERAR_UNKNOWN_FORMAT = 14;
inline constexpr int ERAR_EOPEN = 15;
inline constexpr int ERAR_ECREATE = 16;
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EREAD = 18;
inline constexpr int ERAR_EWRITE = 19;
inline constexpr int ERAR_SMALL_BUF = 20;
inline constexpr int ERAR_UNKNOWN = 21;
inline constexpr int ERAR_MISSING_PASSWORD = 22;
inline constexpr int ERAR_EREFERENCE = 23;
inline constexpr int ERAR_BAD_PASSWORD = 24;
inline constexpr int ERAR_LARGE_DICT = 25;
// Ours: the item is encrypted in a way this layer cannot decrypt.
inline constexpr int ERAR_CRYPT_UNSUPPORTED = 26;
// Ours: the data is sound but uses a feature not decoded here (RARUnsupportedFeature names it).
inline constexpr int ERAR_FEATURE_UNSUPPORTED = 27;

inline constexpr int UCM_CHANGEVOLUME = 0;
inline constexpr int UCM_PROCESSDATA = 1;
inline constexpr int UCM_NEEDPASSWORD = 2;
inline constexpr int UCM_CHANGEVOLUMEW = 3;
inline constexpr int UCM_NEEDPASSWORDW = 4;
inline constexpr int UCM_LARGEDICT = 5;

inline constexpr int RAR_OM_LIST = 0;
inline constexpr int RAR_OM_EXTRACT = 1;
inline constexpr int RAR_SKIP = 0;
inline constexpr int RAR_TEST = 1;

inline constexpr int RAR_VOL_ASK = 0;
inline constexpr int RAR_VOL_NOTIFY = 1;

// Per-file flags of a header record.
inline constexpr unsigned RHDF_SPLITBEFORE = 0x01;
inline constexpr unsigned RHDF_SPLITAFTER = 0x02;
inline constexpr unsigned RHDF_ENCRYPTED = 0x04;
inline constexpr unsigned RHDF_SOLID = 0x10;
inline constexpr unsigned RHDF_DIRECTORY = 0x20;

}  // namespace ravelbox::rar
