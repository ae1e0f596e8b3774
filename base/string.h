// String and Unicode helpers: the tokenizer and trimmer of the settings-file
// parsers, and case-insensitive text handling through ICU.
#pragma once

#include <unicode/ucol.h>
#include <unicode/umachine.h>

char *OLIBCStrSep(char **ppCursor, const char *szDelim);
int OLIBCStringTrimSpace(char *szIn, char *szOut);

int OLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut);
int OLIBCUnicodeUTF16StrUpper(const UChar *szIn, UChar **pszOut, int cchOut);
int OLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2);

UCollator *OLIBCUnicodeOpenCollator(void);
