// The driver's own texts: the ids it posts or shows (the texts are in the engine's
// string table, enginetexts.cpp) and the text globals that the load fills.
//
//   global               capacity  id     text            used for
//   driverName           31        31000  "VELUN"         driver name of data sources
//   globalQualifierName  15        31007  "VELUN"         qualifier prefix of names
//   keyDsn               15        31001  "Dsn"           data-source keyword
//   keyDriver            15        31002  "Driver"        marks an existing data source
//   keyDescription       15        31003  "Description"   data-source description
//   keyDataFilePath      15        31004  "DataFilePath"  the data file's path
//   keyUsername          15        31005  "Username"      the user name
//   keyPassword          15        31006  "Password"      the password
//   odbcIniName          15        31010  "ODBC.INI"      file of the data sources
//
// The globals are built empty before the load handler runs and filled by it
// (loadDriverTexts); keywords are matched without regard to case.
#pragma once

#include "engine/base/shortstr.h"

namespace drivertext {

inline constexpr int productName = 31000;
inline constexpr int keyDsn = 31001;
inline constexpr int keyDriver = 31002;
inline constexpr int keyDescription = 31003;
inline constexpr int keyDataFilePath = 31004;
inline constexpr int keyUsername = 31005;
inline constexpr int keyPassword = 31006;
inline constexpr int qualifierName = 31007;
inline constexpr int odbcIniName = 31010;
inline constexpr int dbmsVersion = 31012;
inline constexpr int driverVersion = 31013;
inline constexpr int tableTerm = 31014;
inline constexpr int userName = 31015;
inline constexpr int selectDataFileTitle = 31018;

// Messages of the diagnostic records.
inline constexpr int readOnlyDriver = 31108;
inline constexpr int invalidAttributeValue = 31109;
inline constexpr int noAsync = 31110;
inline constexpr int noCommitNeeded = 31111;
inline constexpr int noCatalogs = 31112;
inline constexpr int noPacketSize = 31113;
inline constexpr int autoIpdFixed = 31114;
inline constexpr int driverManagerAttribute = 31115;
inline constexpr int attributeNotSupported = 31116;
inline constexpr int invalidAttributeType = 31117;
inline constexpr int invalidInfoType = 31118;
inline constexpr int alreadyConnected = 31119;
inline constexpr int connectInfoInsufficient = 31120;
inline constexpr int connectStringTruncated = 31121;
inline constexpr int connectInternalError = 31122;
inline constexpr int envHasConnections = 31123;
inline constexpr int disconnectFirst = 31124;
inline constexpr int implicitDescriptor = 31125;
inline constexpr int versionFirst = 31128;
inline constexpr int cannotSetAttribute = 31129;
inline constexpr int invalidHandle = 31130;
inline constexpr int descriptorOfOtherConnection = 31131;
inline constexpr int foreignImplicitDescriptor = 31132;
inline constexpr int optionValueChanged = 31133;
inline constexpr int dataTypeNotSupported = 31142;
inline constexpr int resultMetadataError = 31143;
inline constexpr int invalidCursorState = 31144;
inline constexpr int duplicateCursorName = 31145;
inline constexpr int badCursorName = 31146;
inline constexpr int syntaxError = 31147;
inline constexpr int nothingPrepared = 31148;
inline constexpr int invalidDescriptorField = 31134;
inline constexpr int invalidDescriptorIndex = 31139;
inline constexpr int cannotSetAllocType = 31135;
inline constexpr int cannotSetIrdCount = 31136;
inline constexpr int readOnlyField = 31137;
inline constexpr int fieldNotForDescriptor = 31138;
inline constexpr int badRecordType = 31140;
inline constexpr int incompatibleField = 31141;
inline constexpr int copyToIrd = 31158;
inline constexpr int copyFromUnpreparedIrd = 31159;
inline constexpr int copyFailed = 31160;
inline constexpr int nextRowsetOnly = 31164;
inline constexpr int indicatorRequired = 31149;
inline constexpr int cannotConvertType = 31150;
inline constexpr int cannotConvertValue = 31151;
inline constexpr int columnNotAccessible = 31152;
inline constexpr int badColumnNumber = 31153;
inline constexpr int nullTargetBuffer = 31154;
inline constexpr int badBufferLength = 31155;
inline constexpr int moreDataAvailable = 31156;
inline constexpr int numericOutOfRange = 31195;
inline constexpr int invalidDateTimeValue = 31196;
inline constexpr int nothingToDisconnect = 31157;
inline constexpr int noCatalogsOrSchemas = 31162;
inline constexpr int nullNameArgument = 31163;
inline constexpr int noScrollableCursors = 31165;
inline constexpr int noParameterArrays = 31167;
inline constexpr int wrongParameterCount = 31169;
inline constexpr int inputParametersOnly = 31166;
inline constexpr int notInNeedData = 31170;
inline constexpr int paramDataInternal = 31171;
inline constexpr int concatenateNull = 31172;
inline constexpr int piecesCharOrBinary = 31173;
// A FROM class that could not be opened: "Class $ cannot be opened: $" (the class's
// name, then the text of the error met).
inline constexpr int classNotOpened = 31193;
// A required output pointer was null ("HY009").
inline constexpr int nullPointer = 31190;
// A string or buffer length that is negative and not SQL_NTS ("HY090").
inline constexpr int badLength = 31191;

// The data-source setup: the installer error's text and the setup's messages.
inline constexpr int configDsnError = 31100;
inline constexpr int replaceDsnQuestion = 31011;
inline constexpr int enterDsnName = 31102;
inline constexpr int addDsnFailed = 31105;
inline constexpr int removeOldDsnFailed = 31106;
inline constexpr int invalidDsn = 31107;
inline constexpr int dataFileFilter = 462;

// Texts of the logon's message boxes.
inline constexpr int specifyDataFile = 31174;
inline constexpr int enterUserName = 31175;
inline constexpr int invalidPassword = 31176;
inline constexpr int unknownUserName = 31177;
inline constexpr int logonUnexpected = 31178;
inline constexpr int badUserNameChars = 31179;
inline constexpr int fieldTooLong = 31180;

}  // namespace drivertext

// The text globals (see the table above).
struct driverTexts {
  shortstr driverName{31};
  shortstr globalQualifierName{15};
  shortstr keyDsn{15};
  shortstr keyDriver{15};
  shortstr keyDescription{15};
  shortstr keyDataFilePath{15};
  shortstr keyUsername{15};
  shortstr keyPassword{15};
  shortstr odbcIniName{15};
};

// The driver's text globals.
driverTexts& texts() noexcept;

// Loads the nine texts in the order 31000, 31007, 31001 to 31006, 31010.
void loadDriverTexts() noexcept;

// Text id as a C string in Windows ANSI; empty for an unknown id.
const char* driverText(int id) noexcept;
