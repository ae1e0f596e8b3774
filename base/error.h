// Error record: the last failure of the calling thread, with the source file
// and line that recorded it.
#pragma once

#define OLIBC_ERR_BUFFER_TOO_SMALL 0x0100
#define OLIBC_ERR_OUT_OF_MEMORY 0x0200
#define OLIBC_ERR_NO_FILE 0x0700
#define OLIBC_ERR_EXIST 0x0800
#define OLIBC_ERR_OPEN 0x0900
#define OLIBC_ERR_READ 0x0A00
#define OLIBC_ERR_WRITE 0x0B00
#define OLIBC_ERR_BAD_PARAMETER 0x0D00
#define OLIBC_ERR_NOT_FOUND 0x2000
#define OLIBC_ERR_SEEK 0x2600
#define OLIBC_ERR_STAT 0x2700
#define OLIBC_ERR_RENAME 0x2800
#define OLIBC_ERR_SYSTEM 0x2A00
#define OLIBC_ERR_PATH 0x3100
#define OLIBC_ERR_RANGE 0x3200
#define OLIBC_ERR_CHECKSUM 0x3800
#define OLIBC_ERR_MKDIR 0x3C00
#define OLIBC_ERR_FORMAT 0x4000
#define OLIBC_ERR_UNICODE 0x8000
#define OLIBC_ERR_PIPE 0x8100
#define OLIBC_ERR_FORK 0x9700
#define OLIBC_ERR_NOT_DIR 0xA100
#define OLIBC_ERR_LIST_BUFFER 0xBF00
#define OLIBC_ERR_WAIT 0xE300

// The build gives every source file its name as the record shows it
// ("file_get_key_value", "external/external_auto_power_on_hw_set").
#ifndef OVRI_SRC_NAME
#define OVRI_SRC_NAME __FILE__
#endif

// Records a failure at the place of the macro's use.
#define OLIBC_ERR_SET(code) OLIBCErrorSet((code), OVRI_SRC_NAME, __LINE__)

// The bracketed form every caller appends to a failure message.
#define OLIBC_ERR_FMT "[0x%04X %s:%d]"

void OLIBCErrorSet(int code, const char *file, int line);
int OLIBCErrorGetCode(void);
const char *OLIBCErrorGetFile(void);
int OLIBCErrorGetLine(void);
int OLIBCErrorLogSet(const char *path, const char *text);

// The three values of the record in the order OLIBC_ERR_FMT wants them. A
// record without a file prints "(null)" on purpose rather than leaving a null
// pointer to the formatter.
#define OLIBC_ERR_ARGS \
    OLIBCErrorGetCode(), (OLIBCErrorGetFile() ? OLIBCErrorGetFile() : "(null)"), OLIBCErrorGetLine()
