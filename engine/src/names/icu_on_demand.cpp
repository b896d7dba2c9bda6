// ICU's and uchardet's functions as the engine calls them, opening each library on first use
// (see common/on_demand_library.h): most archives never need a code page or a script.
//
// ICU marks its functions for export; declared without that here, the forwarders stay hidden.
#define U_EXPORT
#include <uchardet/uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ulocdata.h>
#include <unicode/uscript.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "common/on_demand_library.h"

namespace {
constinit ravelbox::OnDemandLibrary icu_common{RAVELBOX_ICUUC_SONAME};
constinit ravelbox::OnDemandLibrary icu_i18n{RAVELBOX_ICUI18N_SONAME};
constinit ravelbox::OnDemandLibrary charset_guesser{RAVELBOX_UCHARDET_SONAME};
}  // namespace

// Character properties.
RAVELBOX_ON_DEMAND(icu_common, int8_t, u_charType, (UChar32 c), (c))
RAVELBOX_ON_DEMAND(icu_common, UBool, u_isUWhiteSpace, (UChar32 c), (c))
RAVELBOX_ON_DEMAND(icu_common, UBool, u_islower, (UChar32 c), (c))
RAVELBOX_ON_DEMAND(icu_common, UBool, u_isupper, (UChar32 c), (c))
RAVELBOX_ON_DEMAND(icu_common, UChar32, u_tolower, (UChar32 c), (c))
RAVELBOX_ON_DEMAND(icu_common, UScriptCode, uscript_getScript, (UChar32 codepoint, UErrorCode* err), (codepoint, err))
RAVELBOX_ON_DEMAND(icu_common, UChar32, utf8_prevCharSafeBody,
                   (const uint8_t* s, int32_t start, int32_t* pi, UChar32 c, UBool strict), (s, start, pi, c, strict))

// Code page converters.
RAVELBOX_ON_DEMAND(icu_common, UConverter*, ucnv_open, (const char* name, UErrorCode* err), (name, err))
RAVELBOX_ON_DEMAND(icu_common, void, ucnv_close, (UConverter* converter), (converter))
RAVELBOX_ON_DEMAND(icu_common, void, ucnv_reset, (UConverter* converter), (converter))
RAVELBOX_ON_DEMAND(icu_common, void, ucnv_setToUCallBack,
                   (UConverter* converter, UConverterToUCallback action, const void* context,
                    UConverterToUCallback* old_action, const void** old_context, UErrorCode* err),
                   (converter, action, context, old_action, old_context, err))
RAVELBOX_ON_DEMAND(icu_common, void, ucnv_toUnicode,
                   (UConverter* converter, UChar** target, const UChar* target_limit, const char** source,
                    const char* source_limit, int32_t* offsets, UBool flush, UErrorCode* err),
                   (converter, target, target_limit, source, source_limit, offsets, flush, err))
RAVELBOX_ON_DEMAND(icu_common, void, ucnv_cbToUWriteUChars,
                   (UConverterToUnicodeArgs* args, const UChar* source, int32_t length, int32_t offset_index,
                    UErrorCode* err),
                   (args, source, length, offset_index, err))

// Strings: UTF-8 and UTF-16, composed forms, lower case.
RAVELBOX_ON_DEMAND(icu_common, UChar*, u_strFromUTF8,
                   (UChar* dest, int32_t capacity, int32_t* length, const char* src, int32_t src_length,
                    UErrorCode* err),
                   (dest, capacity, length, src, src_length, err))
RAVELBOX_ON_DEMAND(icu_common, char*, u_strToUTF8,
                   (char* dest, int32_t capacity, int32_t* length, const UChar* src, int32_t src_length,
                    UErrorCode* err),
                   (dest, capacity, length, src, src_length, err))
RAVELBOX_ON_DEMAND(icu_common, int32_t, u_strToLower,
                   (UChar* dest, int32_t capacity, const UChar* src, int32_t src_length, const char* locale,
                    UErrorCode* err),
                   (dest, capacity, src, src_length, locale, err))
RAVELBOX_ON_DEMAND(icu_common, const UNormalizer2*, unorm2_getNFCInstance, (UErrorCode* err), (err))
RAVELBOX_ON_DEMAND(icu_common, UBool, unorm2_isNormalized,
                   (const UNormalizer2* norm, const UChar* s, int32_t length, UErrorCode* err), (norm, s, length, err))
RAVELBOX_ON_DEMAND(icu_common, int32_t, unorm2_normalize,
                   (const UNormalizer2* norm, const UChar* src, int32_t length, UChar* dest, int32_t capacity,
                    UErrorCode* err),
                   (norm, src, length, dest, capacity, err))

// Sets of characters, and the letters each language writes with.
RAVELBOX_ON_DEMAND(icu_common, void, uset_close, (USet* set), (set))
RAVELBOX_ON_DEMAND(icu_common, UBool, uset_contains, (const USet* set, UChar32 c), (set, c))
RAVELBOX_ON_DEMAND(icu_common, void, uset_freeze, (USet* set), (set))
RAVELBOX_ON_DEMAND(icu_i18n, ULocaleData*, ulocdata_open, (const char* locale, UErrorCode* status), (locale, status))
RAVELBOX_ON_DEMAND(icu_i18n, void, ulocdata_close, (ULocaleData* data), (data))
RAVELBOX_ON_DEMAND(icu_i18n, USet*, ulocdata_getExemplarSet,
                   (ULocaleData* data, USet* fill_in, uint32_t options, ULocaleDataExemplarSetType type,
                    UErrorCode* status),
                   (data, fill_in, options, type, status))

// Guessing the code page of a run of bytes.
RAVELBOX_ON_DEMAND(charset_guesser, uchardet_t, uchardet_new, (void), ())
RAVELBOX_ON_DEMAND(charset_guesser, void, uchardet_delete, (uchardet_t ud), (ud))
RAVELBOX_ON_DEMAND(charset_guesser, int, uchardet_handle_data, (uchardet_t ud, const char* data, size_t len), (ud, data, len))
RAVELBOX_ON_DEMAND(charset_guesser, void, uchardet_data_end, (uchardet_t ud), (ud))
RAVELBOX_ON_DEMAND(charset_guesser, const char*, uchardet_get_charset, (uchardet_t ud), (ud))
