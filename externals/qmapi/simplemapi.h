/* The Simple MAPI interface between QMAPI and a mail provider library, for 64-bit
 * Linux. Plain C, so that a provider may be written in C or C++.
 *
 * A provider is a shared object exporting the twelve functions below under their
 * Simple MAPI names. QMAPI loads the library named in the settings store
 *
 *     [Externals]
 *     MapiLibrary=/path/to/libvelunmapi.so
 *
 * at logon, binds the twelve names and unloads it at logoff. Without that setting, or
 * when the library or one of the names cannot be found, every function of QMAPI
 * answers "not available" (101). The project ships a folder-backed provider,
 * libvelunmapi.so (externals/qmapi/provider/).
 *
 * The records and codes are those of Simple MAPI with the widths of this platform:
 * ULONG is uint32_t, handles and the window parameter are uintptr_t, texts are
 * zero-terminated byte strings (Windows ANSI, as everywhere in the system).
 *
 * Memory: records a provider returns (MAPIReadMail, MAPIAddress, MAPIResolveName) are
 * the provider's, in one block per call, and go back with MAPIFreeBuffer. Records
 * passed in (MAPISendMail, MAPIAddress, MAPISaveMail) stay the caller's; the provider
 * copies what it keeps.
 *
 * Message identifiers: MAPIFindNext and MAPISaveMail write an identifier of at most
 * MAPI_MESSAGE_ID_SIZE - 1 characters and a zero into the caller's buffer of
 * MAPI_MESSAGE_ID_SIZE bytes.
 */
#ifndef VELUN_EXTERNALS_QMAPI_SIMPLEMAPI_H
#define VELUN_EXTERNALS_QMAPI_SIMPLEMAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t MAPI_ULONG;
typedef uint32_t MAPI_FLAGS;
typedef uintptr_t MAPI_LHANDLE;
typedef uintptr_t MAPI_UIPARAM;

#define MAPI_MESSAGE_ID_SIZE 256

/* Recipient classes. */
enum { MAPI_ORIG = 0, MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3 };

/* Flags. */
enum {
  MAPI_LOGON_UI = 0x1,
  MAPI_NEW_SESSION = 0x2,
  MAPI_DIALOG = 0x8,
  MAPI_ENVELOPE_ONLY = 0x40,
  MAPI_PEEK = 0x80,
  MAPI_GUARANTEE_FIFO = 0x100,
  MAPI_SUPPRESS_ATTACH = 0x800
};

/* Message flags (MapiMessage.flFlags). */
enum { MAPI_UNREAD = 0x1, MAPI_RECEIPT_REQUESTED = 0x2, MAPI_SENT = 0x4 };

/* Result codes. */
enum {
  SUCCESS_SUCCESS = 0,
  MAPI_USER_ABORT = 1,
  MAPI_E_FAILURE = 2,
  MAPI_E_LOGIN_FAILURE = 3,
  MAPI_E_DISK_FULL = 4,
  MAPI_E_INSUFFICIENT_MEMORY = 5,
  MAPI_E_ACCESS_DENIED = 6,
  MAPI_E_TOO_MANY_SESSIONS = 8,
  MAPI_E_TOO_MANY_FILES = 9,
  MAPI_E_TOO_MANY_RECIPIENTS = 10,
  MAPI_E_ATTACHMENT_NOT_FOUND = 11,
  MAPI_E_ATTACHMENT_OPEN_FAILURE = 12,
  MAPI_E_ATTACHMENT_WRITE_FAILURE = 13,
  MAPI_E_UNKNOWN_RECIPIENT = 14,
  MAPI_E_BAD_RECIPTYPE = 15,
  MAPI_E_NO_MESSAGES = 16,
  MAPI_E_INVALID_MESSAGE = 17,
  MAPI_E_TEXT_TOO_LARGE = 18,
  MAPI_E_INVALID_SESSION = 19,
  MAPI_E_TYPE_NOT_SUPPORTED = 20,
  MAPI_E_AMBIGUOUS_RECIPIENT = 21,
  MAPI_E_MESSAGE_IN_USE = 22,
  MAPI_E_NETWORK_FAILURE = 23,
  MAPI_E_INVALID_EDITFIELDS = 24,
  MAPI_E_INVALID_RECIPS = 25,
  MAPI_E_NOT_SUPPORTED = 26
};

typedef struct MapiRecipDesc {
  MAPI_ULONG ulReserved;
  MAPI_ULONG ulRecipClass; /* MAPI_ORIG, MAPI_TO, MAPI_CC, MAPI_BCC */
  char* lpszName;          /* display name */
  char* lpszAddress;       /* address, may be null */
  MAPI_ULONG ulEIDSize;
  void* lpEntryID;
} MapiRecipDesc;

typedef struct MapiFileDesc {
  MAPI_ULONG ulReserved;
  MAPI_FLAGS flFlags;
  MAPI_ULONG nPosition; /* character of the note text the enclosure replaces */
  char* lpszPathName;   /* the file (on read: a temporary copy, empty when suppressed) */
  char* lpszFileName;   /* the name shown, may be null */
  void* lpFileType;
} MapiFileDesc;

typedef struct MapiMessage {
  MAPI_ULONG ulReserved;
  char* lpszSubject;
  char* lpszNoteText;
  char* lpszMessageType;
  char* lpszDateReceived; /* "YYYY/MM/DD HH:MM" */
  char* lpszConversationID;
  MAPI_FLAGS flFlags;
  MapiRecipDesc* lpOriginator;
  MAPI_ULONG nRecipCount;
  MapiRecipDesc* lpRecips;
  MAPI_ULONG nFileCount;
  MapiFileDesc* lpFiles;
} MapiMessage;

/* The twelve functions, as their pointer types. */
typedef MAPI_ULONG (*MapiLogonFn)(MAPI_UIPARAM ui, const char* profileName, const char* password,
                                  MAPI_FLAGS flags, MAPI_ULONG reserved, MAPI_LHANDLE* session);
typedef MAPI_ULONG (*MapiLogoffFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, MAPI_FLAGS flags,
                                   MAPI_ULONG reserved);
typedef MAPI_ULONG (*MapiSendMailFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const MapiMessage* message,
                                     MAPI_FLAGS flags, MAPI_ULONG reserved);
typedef MAPI_ULONG (*MapiSendDocumentsFn)(MAPI_UIPARAM ui, const char* delimiter, const char* paths,
                                          const char* names, MAPI_ULONG reserved);
typedef MAPI_ULONG (*MapiFindNextFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const char* messageType,
                                     const char* seedId, MAPI_FLAGS flags, MAPI_ULONG reserved,
                                     char* messageId);
typedef MAPI_ULONG (*MapiReadMailFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const char* messageId,
                                     MAPI_FLAGS flags, MAPI_ULONG reserved, MapiMessage** message);
typedef MAPI_ULONG (*MapiSaveMailFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const MapiMessage* message,
                                     MAPI_FLAGS flags, MAPI_ULONG reserved, char* messageId);
typedef MAPI_ULONG (*MapiDeleteMailFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const char* messageId,
                                       MAPI_FLAGS flags, MAPI_ULONG reserved);
typedef MAPI_ULONG (*MapiFreeBufferFn)(void* buffer);
typedef MAPI_ULONG (*MapiAddressFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const char* caption,
                                    MAPI_ULONG editFields, const char* labels, MAPI_ULONG recipCount,
                                    const MapiRecipDesc* recips, MAPI_FLAGS flags, MAPI_ULONG reserved,
                                    MAPI_ULONG* newRecipCount, MapiRecipDesc** newRecips);
typedef MAPI_ULONG (*MapiDetailsFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const MapiRecipDesc* recip,
                                    MAPI_FLAGS flags, MAPI_ULONG reserved);
typedef MAPI_ULONG (*MapiResolveNameFn)(MAPI_LHANDLE session, MAPI_UIPARAM ui, const char* name,
                                        MAPI_FLAGS flags, MAPI_ULONG reserved, MapiRecipDesc** recip);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELUN_EXTERNALS_QMAPI_SIMPLEMAPI_H */
