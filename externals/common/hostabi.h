/* The binary interface between the runtime that hosts the externals and the externals
 * (plug-ins) themselves, for 64-bit Linux. One header, included by the host
 * (libvelunhost) and by every plug-in; plain C so that either side may be written in C
 * or C++.
 *
 * The protocol in one paragraph
 * -----------------------------
 * A plug-in is a shared object (QUTIL.so, ...). It exports two symbols:
 *   - `velunExternalInfo`, a VelunExternalInfo: the declaration table (function
 *     declarations, layout variant, the name of the entry function);
 *   - the entry function, exported under the name of the plug-in's first function
 *     (QUTIL: `UUEncode`), of type VelunEntryFn.
 * The host calls the entry function with a message (load, call, unload, describe,
 * flag); on every call it passes its callback. Everything the plug-in needs from the
 * engine (argument values, results, engine variables, lists, running an engine
 * procedure, message boxes, the working message, break polling) it asks for through
 * that callback, by code. Everything runs on the host's thread; a call runs to its end
 * before the entry function returns.
 *
 * Where this interface differs from the 32-bit original
 * -----------------------------------------------------
 *   - Slots that held 32-bit pointers hold pointers here: the instance slot, the value
 *     pointer of the variable record (now 8 bytes at byte 272), the request-record slot
 *     of code 49, the pairs of codes 57 and 59 and the three reserved entry arguments.
 *   - Memory blocks are plain heap blocks (malloc/calloc/free of the one C library
 *     shared by host and plug-ins); a block "handle" is the block's address. Who
 *     allocates and who frees each block is stated with every code below.
 *   - Numbers that the engine keeps for a plug-in (message handles, session blocks) must
 *     fit the engine's numbers: a plug-in never hands the engine an address, it hands a
 *     number from a handle table (externals/common/handletable.h).
 *   - String resources do not exist: the declarations are in the exported table.
 *
 * Texts passed to the host ("length-prefixed" below) are 256-byte buffers: a length
 * byte, at most 254 characters, a terminating zero (see toPascalString in
 * hostcalls.h). Numbers travel as 8-byte doubles. "16-bit" arguments of the callback
 * are passed as `int` (the C promotion of a variadic argument), "32-bit" ones as
 * int32_t, pointers as pointers.
 */
#ifndef VELUN_EXTERNALS_COMMON_HOSTABI_H
#define VELUN_EXTERNALS_COMMON_HOSTABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the layout of anything in this header changes; the host refuses a
 * plug-in whose table carries another number. */
#define VELUN_EXTERNAL_ABI_VERSION 1u

/* Name of the exported declaration table. */
#define VELUN_EXTERNAL_INFO_SYMBOL "velunExternalInfo"

/* Marks the two exported symbols of a plug-in (plug-ins build with hidden visibility). */
#define VELUN_EXPORT __attribute__((visibility("default")))

/* ---------------------------------------------------------------------------------- */
/* Entry function and callback                                                         */
/* ---------------------------------------------------------------------------------- */

/* The host callback. The first argument is the callback code (VELUN_CB_*), the others
 * depend on the code (see the table at VELUN_CB_*). Returns a 32-bit value. Plug-ins
 * never pass more than seven arguments. */
typedef int32_t (*VelunHostCallback)(int32_t code, ...);

/* The entry function.
 *   message        only the low 16 bits count, read as a signed number (VELUN_MSG_*)
 *   instanceSlot   one pointer-sized word that the host keeps for this loaded plug-in
 *                  from load to unload; what it holds belongs to the plug-in, which
 *                  must free it at unload
 *   reserved3      the owner window of dialogs (older variant); otherwise not read
 *   reserved4, reserved5   not read
 *   callback       the host callback, valid for the duration of this entry call
 * The return value carries nothing the host relies on. Never lets an exception out. */
typedef intptr_t (*VelunEntryFn)(int32_t message, void** instanceSlot, intptr_t reserved3,
                                 intptr_t reserved4, intptr_t reserved5,
                                 VelunHostCallback callback);

/* Messages of the entry function. */
enum {
  VELUN_MSG_LOAD = 0,
  VELUN_MSG_CALL = 1,
  VELUN_MSG_UNLOAD = 2,
  VELUN_MSG_DESCRIBE = 3, /* answer item 5 (parameter text) or 6 (result name) */
  VELUN_MSG_FLAG = 4,     /* answer the 16-bit flag of the function */
  VELUN_MSG_OLDER_5 = 5   /* older variant only: the plug-in just asks for the record */
};

/* ---------------------------------------------------------------------------------- */
/* Fields                                                                              */
/* ---------------------------------------------------------------------------------- */

/* Field numbers are 16-bit. During a call: */
enum {
  VELUN_FIELD_RESULT = 200,   /* the function's result */
  VELUN_FIELD_ARGCOUNT = 210, /* number of arguments passed */
  VELUN_FIELD_ARG1 = 211      /* argument n is field 210 + n */
};

/* ---------------------------------------------------------------------------------- */
/* Callback codes                                                                      */
/* ---------------------------------------------------------------------------------- */
/* code  arguments after the code                          result / effect
 * 10    -                                                 stop flag (low byte)
 * 22    int count                                         working message counter += count
 * 23    -                                                 closes the working message
 * 26    -                                                 non-zero when the user asked to break
 * 27    -                                                 host processes its events
 * 28    const unsigned char* name (length-prefixed)       field number, 0 when none
 * 29    int field, double* out                            *out = number value; 1 / 0
 * 30    int field, int kind (2,5,6,8,10), const void* data
 *                                                         field takes the value; 1 / 0
 * 31    int field, const double* value                    field takes the number; 1 / 0
 * 36    int 0, int 1, int 1, int 1, const unsigned char* text
 *                                                         message box (recorded, never blocks)
 * 37    int 1, int 1, int 1, int 1, const unsigned char* text
 *                                                         opens the working message
 * 38    int field, int kind, int32_t maxLength, void* destination
 *                                                         value written as VELUN_KIND_* says; 1 / 0
 * 39    int list, int columnField, int kind, void* destination, VelunLinePair* pair
 *                                                         value of that line's column; 1 / 0
 * 40    int list, int32_t 0, int field, double* out       number of lines when field is "#LN"
 * 41    int list, int32_t line, int columnField, int kind (2,5,6), const void* data
 * 42    int list, int32_t line, int columnField, const double* value
 * 43    int operation, int list, int32_t data             0 clear, 1 append a line, 6 set the
 *                                                         number of lines to data; 1 / 0
 * 44    const unsigned char* callText, int 0              runs the procedure call; 1 / 0
 * 45    VelunListInfoRecord*                              record filled; returns the answer
 * 47    VelunVariableRecord*                              record filled; returns the answer
 * 48    int16_t* out                                      number of the function called or
 *                                                         described
 * 49    VelunRequestRecord** out                          the request record, NULL when none
 * 52    int listOrField, int 96, char* buffer             comma-separated column names, at
 *                                                         most 95 characters and a zero
 * 53    const unsigned char* calculation, int field       field takes the calculated value
 * 57    int list, int kind (0 or 2), int32_t maxLength, VelunCellPair* pair
 *                                                         cell "(column,line)" or "$colcount",
 *                                                         "$linecount": kind 2 text of at most
 *                                                         maxLength-1 characters and a zero,
 *                                                         kind 0 a double
 * 59    int list, int kind (2, 8, 10), VelunCellPair* pair
 *                                                         the named cell takes the data
 * 63    VelunArgInfoRecord*                               record filled
 */
enum {
  VELUN_CB_STOP_FLAG = 10,
  VELUN_CB_UPDATE_WORKING_MESSAGE = 22,
  VELUN_CB_CLOSE_WORKING_MESSAGE = 23,
  VELUN_CB_BREAK_REQUESTED = 26,
  VELUN_CB_YIELD = 27,
  VELUN_CB_FIND_FIELD = 28,
  VELUN_CB_GET_NUMBER = 29,
  VELUN_CB_SET_TEXT = 30,
  VELUN_CB_SET_NUMBER = 31,
  VELUN_CB_MESSAGE_BOX = 36,
  VELUN_CB_OPEN_WORKING_MESSAGE = 37,
  VELUN_CB_GET_VALUE = 38,
  VELUN_CB_GET_LIST_CELL_VALUE = 39,
  VELUN_CB_GET_LIST_NUMBER = 40,
  VELUN_CB_SET_LIST_CELL_TEXT = 41,
  VELUN_CB_SET_LIST_CELL_NUMBER = 42,
  VELUN_CB_LIST_OP = 43,
  VELUN_CB_EXECUTE = 44,
  VELUN_CB_GET_LIST_INFO = 45,
  VELUN_CB_VARIABLE = 47,
  VELUN_CB_FUNCTION_NUMBER = 48,
  VELUN_CB_REQUEST_RECORD = 49,
  VELUN_CB_GET_COLUMN_NAMES = 52,
  VELUN_CB_CALCULATE = 53,
  VELUN_CB_GET_LIST_CELL = 57,
  VELUN_CB_SET_LIST_CELL = 59,
  VELUN_CB_GET_ARG_INFO = 63
};

/* Value kinds of codes 30, 38, 39, 41, 57 and 59.
 *
 * kind  code 38 (get)                                     code 30 (set)
 * 0     (57 only) a double in an 8-byte area
 * 2     zero-terminated text: at most maxLength-1         zero-terminated text
 *       characters and a zero
 * 3     16-bit length then the characters (older
 *       variant); destination holds maxLength + 2 bytes
 * 4     length in characters of a character value, as
 *       a double in an 8-byte area
 * 5                                                       date: three int16_t year, month, day
 * 6                                                       time: two int16_t hour, minute
 * 8     character value into a block: destination is      the address of a block handle; the
 *       the address of a block handle (void**); the       block holds a uint32_t length, the
 *       block receives a uint32_t length at byte 0, at    characters and a zero
 *       most maxLength characters from byte 4 and a
 *       zero after them. The caller allocates the block
 *       (at least maxLength + 5 bytes) and frees it.
 * 10    binary value into a block, as kind 8              binary value from a block, as kind 8
 * 11    length of the value as uint32_t in a 4-byte area
 * 240   field number of the list of a list argument, as
 *       int16_t in a 2-byte area
 *
 * Blocks handed to the host with code 30 or 59 stay the caller's: the host copies them. */
enum {
  VELUN_KIND_NUMBER = 0,
  VELUN_KIND_TEXT = 2,
  VELUN_KIND_TEXT16 = 3,
  VELUN_KIND_TEXT_LENGTH = 4,
  VELUN_KIND_DATE = 5,
  VELUN_KIND_TIME = 6,
  VELUN_KIND_TEXT_BLOCK = 8,
  VELUN_KIND_BINARY_BLOCK = 10,
  VELUN_KIND_LENGTH = 11,
  VELUN_KIND_LIST_REF = 240
};

/* Kinds that code 45 reports for a field. */
enum {
  VELUN_LISTINFO_CHARACTER = 0,
  VELUN_LISTINFO_BOOLEAN = 1,
  VELUN_LISTINFO_DATE = 5,
  VELUN_LISTINFO_TIME = 6,
  VELUN_LISTINFO_NUMBER = 10,
  VELUN_LISTINFO_INTEGER = 12,
  VELUN_LISTINFO_BINARY = 15,
  VELUN_LISTINFO_LIST = 16
};

/* Data types that code 63 reports (the engine's value type codes). */
enum {
  VELUN_TYPE_EMPTY = 20,
  VELUN_TYPE_CHARACTER = 21,
  VELUN_TYPE_BOOLEAN = 22,
  VELUN_TYPE_DATETIME = 23,
  VELUN_TYPE_NUMBER = 25,
  VELUN_TYPE_BINARY = 28,
  VELUN_TYPE_LIST = 29
};

/* Operations of the variable record. */
enum {
  VELUN_VAR_READ = 1,
  VELUN_VAR_WRITE = 3,
  VELUN_VAR_CLEAR = 4 /* older variant */
};

/* Operations of code 43. */
enum { VELUN_LISTOP_CLEAR = 0, VELUN_LISTOP_APPEND = 1, VELUN_LISTOP_SET_LINES = 6 };

/* Column field of code 39 that asks for the number of lines of the list. */
#define VELUN_LIST_PROPERTY_LINE_COUNT 0x6468

/* Answer of the records: 1 when the host could answer. */
#define VELUN_ANSWER_OK 1

/* ---------------------------------------------------------------------------------- */
/* Records                                                                             */
/* ---------------------------------------------------------------------------------- */

/* List information record (code 45), 334 bytes.
 *   bytes    0-255  name area: length byte then characters; length 0 asks by field
 *                   number. After the call the host zero-terminates the name.
 *   bytes  256-257  int16 field number
 *   bytes  258-259  int16 kind, filled in by the host (VELUN_LISTINFO_*)
 *   bytes  260-331  not used
 *   bytes  332-333  int16 answer, 1 when the host could answer */
typedef struct VelunListInfoRecord {
  unsigned char name[256];
  int16_t field;
  int16_t kind;
  unsigned char unused[72];
  int16_t answer;
} VelunListInfoRecord;

/* Variable record (code 47), 336 bytes.
 *   byte       0    length of the name
 *   bytes    1-261  the name, zero-terminated
 *   bytes  262-263  int16 operation (VELUN_VAR_*)
 *   bytes  264-271  not used
 *   bytes  272-279  pointer to the value text, zero-terminated. Read: set by the host,
 *                   pointing into host memory that stays valid until the next callback.
 *                   Write: set by the caller; the host copies the text.
 *                   (A 32-bit pointer in the original.)
 *   bytes  280-331  not used
 *   bytes  332-333  int16 answer, 1 on success */
typedef struct VelunVariableRecord {
  unsigned char nameLength;
  char name[261];
  int16_t operation;
  unsigned char unused1[8];
  const char* value;
  unsigned char unused2[52];
  int16_t answer;
} VelunVariableRecord;

/* Argument information record (code 63), 262 bytes.
 *   bytes 0-1    int16: set to 1 by the caller unless it already holds -1
 *   bytes 2-3    int16 field number asked about
 *   byte  4      zero
 *   bytes 5-259  not used
 *   bytes 260-261 int16 data type, filled in by the host (VELUN_TYPE_*) */
typedef struct VelunArgInfoRecord {
  int16_t state;
  int16_t field;
  unsigned char zero;
  unsigned char unused[255];
  int16_t dataType;
} VelunArgInfoRecord;

/* Declaration request record (code 49), answered during messages 3 and 4. Owned by
 * the host for the duration of the entry call. Two layouts:
 *
 *   current variant                       older variant
 *   bytes 6-7   int16 item (5 or 6)       bytes 8-9   int16 item
 *   byte  8     not-available flag:       byte  10    zero
 *               the host sets 1, the      byte  12    answer length
 *               plug-in clears it         bytes 13-   answer characters
 *   byte  10    answer length                         (at most 255)
 *   bytes 11-   answer characters         bytes 14-15 int16 flag (message 4)
 *               (at most 255)
 *   bytes 14-15 int16 flag (message 4)
 * Integers are little-endian and may be unaligned: use the accessors of declaration.h. */
#define VELUN_REQUEST_RECORD_SIZE 272
typedef struct VelunRequestRecord {
  unsigned char bytes[VELUN_REQUEST_RECORD_SIZE];
} VelunRequestRecord;

enum {
  VELUN_REQ_ITEM_PARAMETERS = 5,
  VELUN_REQ_ITEM_RESULT = 6,
  VELUN_REQ_CUR_ITEM = 6,
  VELUN_REQ_CUR_NOT_AVAILABLE = 8,
  VELUN_REQ_CUR_ANSWER = 10,
  VELUN_REQ_OLD_ITEM = 8,
  VELUN_REQ_OLD_ANSWER = 12,
  VELUN_REQ_FLAG = 14
};

/* Second argument pair of code 39: line number (from 1) and maximum length. */
typedef struct VelunLinePair {
  int32_t line;
  int32_t maxLength;
} VelunLinePair;

/* Pair of codes 57 and 59: a length-prefixed cell name and the data. */
typedef struct VelunCellPair {
  const unsigned char* cellName;
  void* data;
} VelunCellPair;

/* ---------------------------------------------------------------------------------- */
/* Declaration table                                                                   */
/* ---------------------------------------------------------------------------------- */

/* Layout variants of the host-interface layer. */
enum {
  VELUN_VARIANT_CURRENT = 0, /* QHTTP, QMAIL, QFTP, QTCP, QUTIL */
  VELUN_VARIANT_OLDER = 1    /* QMAPI: older request record, numbers as 32-bit */
};

/* Exported by every plug-in as `velunExternalInfo`.
 *
 * Each declaration is the function's name, its parameter list in parentheses, for a
 * function with a result an equals sign and the result's name, then a colon and a
 * numeric identifier. Function n (from 1) is declarations[n - 1]; the host passes n on
 * every call. The entry function is exported under the name of the first function.
 * `marker` is the 16-byte "7CMD" block the original carried as a resource: the four
 * characters "7CMD", the little-endian 16-bit string id of the first declaration, then
 * zeros (markerLength bytes in all). Nothing reads it but tests. */
typedef struct VelunExternalInfo {
  uint32_t abiVersion;        /* VELUN_EXTERNAL_ABI_VERSION */
  uint16_t variant;           /* VELUN_VARIANT_* */
  uint16_t firstStringId;     /* string id of the first declaration: 1, or 9300 */
  const char* entryName;      /* name of the exported entry function */
  uint32_t declarationCount;  /* at most 255 */
  const char* const* declarations;
  const unsigned char* marker;
  uint32_t markerLength;
} VelunExternalInfo;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VelunListInfoRecord) == 334, "list information record layout");
static_assert(offsetof(VelunListInfoRecord, field) == 256, "list information record layout");
static_assert(offsetof(VelunListInfoRecord, kind) == 258, "list information record layout");
static_assert(offsetof(VelunListInfoRecord, answer) == 332, "list information record layout");
static_assert(offsetof(VelunVariableRecord, operation) == 262, "variable record layout");
static_assert(offsetof(VelunVariableRecord, value) == 272, "variable record layout");
static_assert(offsetof(VelunVariableRecord, answer) == 332, "variable record layout");
static_assert(offsetof(VelunArgInfoRecord, field) == 2, "argument information record layout");
static_assert(offsetof(VelunArgInfoRecord, dataType) == 260, "argument information record layout");
#endif

#endif /* VELUN_EXTERNALS_COMMON_HOSTABI_H */
