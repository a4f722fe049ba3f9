// The driver's string table; see enginetexts.h.
//
// Texts are cp1252 bytes; bytes above 127 are written as escapes (e.g. "\xA3" is the
// pound sign). Keep the ids strictly ascending: a static_assert checks it.
//
// Where the engine names a text without fixing its wording (the display words of
// values, the date-format code list, the key names of key tokens, the names of the
// # variables whose positions are not otherwise fixed) the wording here is our own.
#include "engine/base/enginetexts.h"

#include <algorithm>
#include <cstring>

namespace {

// Finds the driver's texts by number in a sorted table fixed at compile time and copies them into
// strings of the caller. engineText does the search; loadResString builds on it, cutting the text
// to the room in the target and marking it as ANSI, and the other two loaders go through
// loadResString. The table is constant, so a lookup works even before engineStart has run. Order
// inside a text can matter as much as the ids: in text 704 LM stands for 103 and NULL, the 24th
// name, for 126, so a name put in the middle renumbers those after it.
constexpr engineTextEntry table[] = {
    // Registry key and configuration sections
    {70, "Software\\VELUN\\"},
    {71, "National Ordering"},

    // Names of files that could not be used (the "$" is the file's name)
    {221, "Unable to open $"},
    {222, "Unable to create $"},
    {226, "$ is locked or in use and cannot be deleted"},
    {227, "Unable to find $"},
    {228, "Access to $ is not available"},
    {229, "$ is in use elsewhere and cannot be shared"},
    {231, "$ cannot be created because the volume is locked"},
    {232, "$ is write protected or on a locked volume"},

    {335, "Charmaps"},

    // Short day names, Monday first
    {380, "Mon"},
    {381, "Tue"},
    {382, "Wed"},
    {383, "Thu"},
    {384, "Fri"},
    {385, "Sat"},
    {386, "Sun"},

    // Document types and extensions
    {440, "LBS"},
    {441, "DF1"},
    {445, "AHR"},
    {453, "REP"},
    {455, "LBR"},
    {462, "Velun Data Files (*.df1)|*.df1|"},

    // Data-file creation and conversion
    {502, "Insufficient disk space to create new data file"},
    {503, "Data file has an invalid format"},
    {504, "Unable to find the other segments for the data file"},
    {505, "$ needs to be converted. Afterwards it cannot be used with an earlier VELUN. Convert data file?"},
    {508, "$ needs to be converted. Afterwards it cannot be used with an earlier VELUN. Convert library?"},

    // Separators: decimal point and thousands separator (".,") of the second set
    {660, ".,"},

    // Date-time formats (month before day / day before month in the short date)
    {680, "y-M-D H:N:S"},
    {681, "y-M-D H:N:S"},

    // Interface words
    {700, "&Yes"},
    {701, "&No"},
    {702, "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC"},
    // Letters of the # variables #P, #R, #D, #S1..#S5, #T, #F, #L, #L1..#L8
    {703, "PRDSTFL"},
    // # variables 103 to 126, '+'-separated, by field number
    {704, "LM+LINE+LINECOUNT+COLUMN+ERRCODE+EN+FD+FT+MULTIUSER+USERS+PI+SEQUENCE+RAD+RATE+"
          "CLIST+CLASS+TOP+BOTTOM+FDT+EFLD+SUBFLD+RECORDS+ERRTEXT+NULL"},
    {707, "y-M-D"},
    {708, "H:N:S"},
    {709, "OK"},
    {710, "Cancel"},
    // Decimal point, thousands separator, parameter separator, notation separator,
    // date separators
    {712, ".,,.//"},
    // Option letters of the JST function
    {716, "-^NFBDTP:LUE(,+X)C\xA3$<A"},
    // # variables 69 to 93 (event codes), '+'-separated
    {717, "BEFORE+AFTER+CLICK+DOUBLECLICK+OPEN+CLOSE+OK+CANCEL+ENTER+LEAVE+INSERT+DELETE+"
          "FIND+NEXT+PREVIOUS+FIRST+LAST+PRINT+REDRAW+SCROLL+RESIZE+KEY+TIMER+SELECTED+"
          "MODIFIED"},
    {718, "AM"},
    {719, "PM"},
    // Ordinal suffixes: "$" + day digits, then the suffix; the text before the first
    // "$" serves every other day
    {720, "th$1st$2nd$3rd$21st$22nd$23rd$31st$"},
    {721, "January"},
    {722, "February"},
    {723, "March"},
    {724, "April"},
    {725, "May"},
    {726, "June"},
    {727, "July"},
    {728, "August"},
    {729, "September"},
    {730, "October"},
    {731, "November"},
    {732, "December"},
    {733, "Monday"},
    {734, "Tuesday"},
    {735, "Wednesday"},
    {736, "Thursday"},
    {737, "Friday"},
    {738, "Saturday"},
    {739, "Sunday"},
    // Default entries of the national sort order
    {760, "0123456789AaBbCcDdEeFfGgHhIiJjKkLlMm"},
    {761, "NnOoPpQqRrSsTtUuVvWwXxYyZz"},
    // # variables from 127, from 137 and from 148 on, '+'-separated
    {770, "STATUS+MESSAGE+COUNT+INDEX+LEVEL+MODE+OPTION+FLAGS+RESULT+VALUE"},
    {771, "FIELD+FILE+SLOT+SEGMENT+BLOCK+POSITION+LOCKS+TRIES+WAIT+TICKS+LIMIT"},
    {772, "TASK+INSTANCE+ITEM"},
    {780, "On"},
    {781, "Off"},
    {782, "True"},
    {783, "False"},

    // Calculation, field-list and notation syntax
    {800, "Invalid operator"},
    {801, ", in wrong place"},
    {803, "Operator missing"},
    {805, "Too many levels of brackets"},
    {806, "Invalid number or string"},
    {807, "Invalid position for )"},
    {808, "Function with too few parameters"},
    {809, ") missing"},
    {810, "Quote missing"},
    {815, "Final parameter of LST or TOT must be a variable name"},
    {816, "JST must have an even number of parameters"},
    {817, "The parameter for NAM or EVALF must be a variable name"},
    {818, "Both fields in range must be in the same file"},
    {820, "Invalid length specified after '/'"},
    {821, "Only variable names and not calculations allowed in field list"},
    {822, "Unrecognized variable name"},
    {824, "Invalid keyboard token"},
    {825, "Invalid keyboard token or unrecognized variable name"},
    {826, "This item cannot be used in a calculation - maybe ( is missing"},
    {827, "This item takes no parameters"},
    {828, "This function has $ parameter(s)"},
    {829, "This function has between $ and $ parameters"},
    {830, "Missing . after function"},
    {831, "Missing ] "},
    {833, "Items used in a range must be fields in a file"},
    {834, "This is not a recognized attribute for the parent item"},
    {835, "Unrecognized variable name, item name or attribute"},
    {836, "Unrecognized numeric identifier"},
    {837, "Closing // missing from notation"},
    {838, "Invalid operator in parameter list"},
    {839, "Invalid parameter after '/'"},
    {841, "Unrecognized macro"},
    {844, "jst() padding length must be less than 1000000"},
    {845, "Unrecognized custom attribute"},

    // Engine errors
    {1000, "Error number $"},
    {1001, "Unable to read disk (bad disk)"},
    {1002, "Unable to write to disk (bad disk)"},
    {1003, "Environment too complex"},
    {1009, "The data files are full"},
    {1010, "Data damaged (bad pointer)"},
    {1026, "Calculation too complex"},
    {1028, "Interrupted when waiting for semaphore"},
    {1040, "Calculation error: unable to find the FLD function variable name"},
    {1103, "Too many workstations in use"},
    {1109, "Insufficient memory available"},
    {1116, "The Dos Share command has not been executed"},
    {1126, "Unable to load character conversion table"},
    {1201, "File not found"},
    {1202, "Unexpected error, action attempted on a closed physical file"},
    {1203, "Access to the file is not available"},
    {1204, "The file is in use elsewhere and cannot be shared"},
    {1205, "File is write protected or volume is locked"},
    {1207, "Attempt to read beyond the end of file"},
    {1208, "Attempt to write beyond the end of file"},
    {1211, "Unexpected error"},
    {1214, "Unexpected data manager error $"},
    {1216, "File is locked or in use and cannot be deleted"},
    {1219, "Error when reading from port"},
    {1220, "Error when writing to port"},
    {1224, "Unexpected error, two write transactions using the same block"},
    {1226, "Unexpected error, invalid size specified for create database"},
    {1227, "Unexpected error, attempt to create database which already exists"},
    {1228, "Unexpected error, attempt to open multiuser channel which is already open singleuser"},
    {1229, "Search too complex"},
    {1230, "Unexpected error, data manager syntax error when converting search class"},
    {1231, "Attempt to lock a record already held by another transaction"},
    {1232, "Unexpected error, bad file number passed to data manager"},
    {1233, "Unexpected error, bad slot number passed to data manager"},
    {1234, "Unexpected error, bad segment number passed to data manager"},
    {1235, "Cannot create a new segment, no more segment numbers available"},
    {1236, "Cannot delete a segment which contains data"},
    {1237, "Cannot delete a slot which is connected to a slot not being deleted"},
    {1238, "Cannot delete a slot which is in use"},
    // 1255 and 1256 (too many open files, no more files) have no text.
    {1261, "Calculation error: eval() or evalf() with an invalid calculation"},
    {1262, "An index is damaged and some records cannot be added or removed from the index"},
    {1263, "A system index is damaged and should be repaired before continuing"},
    {1264, "An error occurred when locating a record to be updated"},
    {1265, "An error occurred when locating a header record for a slot"},
    {1266, "A system slot cannot be deleted"},
    {1267, "A system slot cannot be renamed"},
    {1268, "Unexpected error, recunset with a bad record pointer"},
    {1273, "Unexpected error, attempt to use a appfmt with no crb"},
    {1274, "Unexpected error, unable to reopen a file at multiuser mode change"},
    {1276, "Unexpected error, file is not on a shared volume so cannot be opened"},
    {1279, "Attempt to insert or update a record with a non-unique value for a unique index"},
    {1280, "Attempt to insert or update a record with a null value in a field with nulls not allowed"},
    {1281, "Unexpected error, rlen too long to store in a fixed length list"},
    {1282, "Attempt to assign to an unset item reference"},
    {1283, "Breaking here may leave some records locked//Are you sure you need to break?"},
    {1284, "Error in maintaining the table of record locks"},
    {1285, "File cannot be used without conversion"},
    {1593, "Operation not available on a file opened in read-only mode"},

    // Operator words of field lists
    {3340, "AND$OR$<$>$<=$>=$=$<>$!=$LIKE$NOTLIKE"},
    // Names functions of SQL scripts
    {3352, "selectnames$insertnames$updatenames$createnames$wherenames$"},

    // Commands, lists and SQL execution
    {8132, "Insufficient memory for a list operation"},
    {8142, "Find/next command without an indexed field"},
    {8150, "Update or delete command without a read/write file"},
    {8176, "Attempt to assign a calculation to a field reference parameter"},
    {8187, "Attempt to expand list beyond #LM lines"},
    // Keywords of the SERVER() function
    {8710, "PATH"},
    {8711, "CONNECT"},
    {8712, "FILE"},
    {8713, "DAM"},
    {8728, "Invalid session name (must be no more than 15 characters long)"},
    {8730, "Total length of SQL script cannot exceed 32000 characters"},
    {8731, "Session names must start with an alphabetic character and contain only alphanumerics"},
    {8737, "Error in server function parameter."},
    {8748, "User cancel."},
    {8801, "Unknown select column name."},
    {8802, "Unknown server table name in statement."},
    {8806, "Invalid Scalar expression."},
    {8807, "Unable to evaluate predicate."},
    {8808, "Too many fields in order by clause."},
    {8809, "Unknown column in order by clause."},
    {8811, "Unknown column in 'Null' predicate."},
    {8812, "Unknown column in 'Like' predicate."},
    {8813, "Unknown column in 'In' predicate."},
    {8814, "Unknown column in 'Between' predicate."},
    {8815, "Unknown column in 'Comparison predicate."},
    {8816, "Unknown column in scalar expression."},
    {8819, "Order by Column not in select table(s)."},
    {8820, "Column in 'Null' predicate not in specified server table(s)."},
    {8821, "Column in 'Like' predicate not in specified server table(s)."},
    {8825, "Column in scalar expression not in specified server table(s)."},
    {8838, "No such table at server."},
    {8844, "Invalid number of arguments in aggregate function"},
    {8845, "Nested group function without GROUP BY"},
    {8846, "Single column in statement without GROUP BY"},
    {8847, "Only one DISTINCT aggregate function per statement allowed."},
    {8848, "Bad column reference for outer join."},
    {8849, "Bad statement combination. GROUP BY and DISTINCT aggregate."},
    {8911, "Cannot execute the server() function before starting DAM."},

    // Working and sort messages
    {9100, "Reading in records..."},
    {9101, "Sorting..."},
    {9110, "Too many records for sort"},

    // Key tokens: modifier keywords (bits 1, 2, 4), the names of "-" and the blank,
    // and the named keys 17 onward (up to the first missing text)
    {10501, "SHIFT"},
    {10502, "CTRL"},
    {10503, "ALT"},
    {10509, "MINUS"},
    {10510, "SPACE"},
    {10511, "UP"},
    {10512, "DOWN"},
    {10513, "LEFT"},
    {10514, "RIGHT"},
    {10515, "PGUP"},
    {10516, "PGDN"},

    // Date-format codes 1 to 20: the letter before the first blank or "=" is the
    // code's letter (the first text carries a heading up to "~")
    {15102, "D m CY  H:N"},
    {16009, "Date format codes~Y=year, two digits"},
    {16010, "y=year, all digits"},
    {16011, "C=century, two digits"},
    {16012, "M=month number, two digits"},
    {16013, "m=month abbreviation"},
    {16014, "n=month name"},
    {16015, "D=day"},
    {16016, "d=day with ordinal suffix"},
    {16017, "W=day of the week, 1 is Monday"},
    {16018, "w=day name"},
    {16019, "H=hour 0-23, two digits"},
    {16020, "h=hour 1-12"},
    {16021, "N=minutes, two digits"},
    {16022, "S=seconds, two digits"},
    {16023, "s=hundredths, two digits"},
    {16024, "A=AM or PM"},
    {16025, "V=day name abbreviation"},
    {16026, "E=day of the year"},
    {16027, "G=week of the year"},
    {16028, "F=week of the month"},

    // Display words of values in messages
    {20027, "(empty)"},
    {20028, "(empty text)"},
    {20030, "(null)"},
    {20047, "(list of $ lines)"},
    {20054, "($ characters)"},

    // Names of the data file's system tables
    {25011, "#SLOTS"},
    {25012, "#INDEXES"},
    {25015, "NULL"},

    // Data-file versions and sort order
    {25228, "The data file was made by a version of VELUN that cannot be used here"},
    {25236, "The national sort order differs from the one the data file was converted with"},

    // Localisation
    {25510, "National sort ordering in localisation database is invalid"},
    {25511, "Localisation database failed to initialise"},
    {25512, "Language not present in localisation database"},
    {29500, "Local~VELUNLOC.DF1"},
    {29501, "English"},
    {29503, "CURRLANG"},
    {29504, "LANGDATA"},
    {29505, "Slot CURRLANG could not be found in the localisation data file"},
    {29506, "Slot LANGDATA could not be found in the localisation data file"},
    {29507, "No record for current language in the localisation data file"},
    {29508, "Separator character item must only be one character long"},
    {29509, "Internal error: Invalid field number in localisation database"},

    // The driver's own texts
    {31000, "VELUN"},
    {31001, "Dsn"},
    {31002, "Driver"},
    {31003, "Description"},
    {31004, "DataFilePath"},
    {31005, "Username"},
    {31006, "Password"},
    {31007, "VELUN"},
    {31010, "ODBC.INI"},
    {31011, "A DSN already exists with this name.  Replace it with this entry?"},
    {31012, "01.00.0000"},
    {31013, "01.00.0000"},
    {31014, "table"},
    {31015, "Velun"},
    {31016, "Version 1.0"},
    {31017, "VELUN ODBC"},
    {31018, "Select Velun Data File"},
    {31100, "Error in Velun ODBC Driver ConfigDSN installation function"},
    {31101, "VELUN ODBC Driver - unexpected call to stub "},
    {31102, "You must enter the name of the DSN"},
    {31105, "Failed to add DSN to the registry"},
    {31106, "Could not delete the previous DSN from the registry"},
    {31107, "Invalid DSN"},
    {31108, "The Velun ODBC Driver is read-only"},
    {31109, "Invalid attribute value"},
    {31110, "Driver does not support asynchronous execution"},
    {31111, "Driver is read-only,and therefore does not need to commit"},
    {31112, "Driver does not support catalogs"},
    {31113, "Driver does not support the network packet size attribute"},
    {31114, "Automatic IPD population attribute cannot be set"},
    {31115, "This attribute should be handled by the Driver Manager"},
    {31116, "Attribute not supported"},
    {31117, "Invalid attribute type"},
    {31118, "Invalid information type"},
    {31119, "Connection already established for this handle"},
    {31120, "Information to establish a connection is insufficient or incorrect"},
    {31121, "Truncated returned full connection string"},
    {31122, "An internal error occurred which prevented a connection from being established"},
    {31123, "Cannot free environment handle until all of its connection handles have been freed"},
    {31124, "You must disconnect before freeing a connection handle"},
    {31125, "Cannot free automatically allocated descriptor handle"},
    {31128, "Must set ODBC Version attribute before using environment handle in another API call"},
    {31129, "Cannot set this attribute"},
    {31130, "Invalid handle"},
    {31131, "The descriptor must be for the same connection as the statement"},
    {31132, "Cannot use an implicit descriptor from another statement"},
    {31133, "The option value was changed to a supported value"},
    {31134, "Invalid or unsupported descriptor field identifier"},
    {31135, "Cannot set the alloc type of a descriptor"},
    {31136, "Cannot set count for implementation row descriptor"},
    {31137, "Field is read-only"},
    {31138, "Field not supported for this descriptor type"},
    {31139, "Invalid descriptor index"},
    {31140, "Error setting descriptor record type field"},
    {31141, "Field type being set is incompatible with descriptor type"},
    {31142, "Data type not supported"},
    {31143, "Error generating result set metadata"},
    {31144, "Cursor state invalid for requested operation"},
    {31145, "Duplicate cursor name"},
    {31146, "Cursor name longer than 255 characters, or name starts with SQLCUR/SQL_CUR"},
    {31147, "Syntax error in SQL statement"},
    {31148, "There is no prepared SQL statement to execute"},
    {31149, "Indicator buffer required"},
    {31150, "Cannot convert columns of this type to the requested data type"},
    {31151, "Cannot convert column value to the requested data type"},
    {31152, "Could not access column in result set"},
    {31153, "Column number invalid for result set"},
    {31154, "Null buffer when non-null was expected"},
    {31155, "Invalid string or buffer length"},
    {31156, "(SQLGetData) There is more data available"},
    {31157, "(SQLDisconnect) No connection to disconnect"},
    {31158, "(SQLCopyDesc) Cannot copy to an implementation row descriptor"},
    {31159, "(SQLCopyDesc) Cannot copy from an unprepared or executed implementation row descriptor"},
    {31160, "(SQLCopyDesc) Error copying diagnostic records or descriptor records"},
    {31162, "Driver does not support catalogs or schemas"},
    {31163, "Invalid use of a null pointer"},
    {31164, "(SQLFetchScroll) Can only fetch the next rowset"},
    {31165, "Driver does not support scrollable cursors"},
    {31166, "Driver only supports input parameters"},
    {31167, "Driver does not support binding of arrays of parameters"},
    {31169, "Incorrect number of parameters"},
    {31170, "Statement not in 'need data' state"},
    {31171, "(SQLParamData) Internal error in driver"},
    {31172, "(SQLPutData) Attempt to concatenate a null"},
    {31173, "(SQLPutData) Can only put character or binary data in pieces"},
    {31174, "You must specify the data file to which you wish to connect"},
    {31175, "Please enter your user name"},
    {31176, "Invalid password"},
    {31177, "Invalid user name - cannot find user name in data file"},
    {31178, "Unexpected error while authenticating user"},
    {31179, "Invalid character(s) in user name: must be A-Z,a-z,0-9,_ or extended Ansi"},
    {31180, "This field must be less than or equal to 32 characters long"},
    {31190, "Invalid use of null pointer"},
    {31191, "Invalid string or buffer length"},
    {31192, "Passwords of the login table cannot be read"},
    {31193, "Class $ cannot be opened: $"},
    {31195, "Numeric value out of range"},
    {31196, "Invalid datetime value: the stored date or time does not exist"},
};

// Proves the order that the binary search in engineText depends on. Comparing neighbours is enough
// for the whole table, because "smaller than" carries over from one pair to the next. It has to
// stay constexpr, and so do the ids it reads, or the static_assert below could not evaluate it.
constexpr bool idsAscending() {
  // Starts at 1 because each step looks back at entry i - 1; the first step compares 70 with 71.
  // Equal ids fail as well as falling ones: with a second entry for 709 the search would stop at
  // the first of the two, and the other text could not be reached.
  for (std::size_t i = 1; i < std::size(table); ++i)
    if (table[i - 1].id >= table[i].id) return false;
  // The loop has shown that each id is above the one before it, so testing the first entry bounds
  // them all: with 70 in front, no later id can be 0 or negative. The upper end is not tested
  // here, so a new id must be kept at 65535 or below by hand for engineText to find it.
  return table[0].id >= 1;
}
// An entry in the wrong place stops the build here. Without this check it would compile, and the
// search could then miss that entry or its neighbours and answer null for a text that is in the
// table.
static_assert(idsAscending(), "string table ids must be strictly ascending and above 0");

}  // namespace

// Gives out the table itself, not a copy, for callers that walk through all the texts. There is no
// closing entry to mark the end, so the walk has to be bounded by engineTextCount. The entries
// come in ascending order of id, and the pointer stays valid for as long as the program or library
// is loaded.
const engineTextEntry* engineTextTable() noexcept { return table; }

// The count comes from the array's type, so a new entry needs no second number kept in step. It
// has to be taken in this file, where the table is still an array; the pointer given out by
// engineTextTable no longer carries the length.
std::size_t engineTextCount() noexcept { return std::size(table); }

// Looks an id up by binary search and answers its text, or null when the table has none. Null is
// an ordinary answer, since the ids have many gaps. The pointer leads to a string literal, so the
// caller must neither free it nor write to it. The text comes back as it is stored: the two "$" of
// text 829, for example, are still there for the caller to fill in, and bytes above 127 are
// cp1252.
const char* engineText(int id) noexcept {
  // Ids outside 1 to 65535, the range of a nonzero unsigned 16-bit number, have no text by
  // definition. The present entries run from 70 to 31196, so the search would find nothing for
  // such ids either; the test matters for later additions, because an entry outside this range
  // would stay out of reach.
  if (id < 1 || id > 65535) return nullptr;
  // One past the last entry. It closes the search range and is also what the search answers when
  // every id is below the wanted one, so it may be compared with but not read through.
  const auto* end = table + std::size(table);
  // Finds the first entry whose id is not below the wanted one, which need not be the wanted one
  // itself. The comparison takes an entry on one side and a plain int on the other, so no dummy
  // entry has to be built just to search for a number.
  const auto* it = std::lower_bound(table, end, id, [](const engineTextEntry& e, int want) {
    // The comparison must stay strict. With "<=" a search for 709 would step over its own entry
    // and stop at 710, and the equality test below would then turn a text that exists into null.
    return e.id < want;
  });
  // The test against the end must come first: for 31197 the search runs off the table, and reading
  // an id there would be out of bounds. The equality test handles the gaps: 1255 has no entry, so
  // the search stops at 1261, and without the test the caller would get the text of a different
  // error.
  return (it != end && it->id == id) ? it->text : nullptr;
}

// Copies the text of an id into the caller's string and answers the number of bytes taken from the
// table, 0 when the id has no text. A text that is too long is cut without any other sign: a
// result equal to the capacity less one can mean an exact fit or a cut. A caller that needs the
// whole text whatever its length can use engineText instead.
int loadResString(int id, shortstr& out) noexcept {
  // Null for an id without a text. It is carried on rather than answered at once, so that known
  // and unknown ids take the same path through the assignment and the charset mark below.
  const char* text = engineText(id);
  // The loader's buffer is the string's capacity including its terminator.
  const int room = out.capacity() - 1;
  // Stays 0 in two cases, when the id has no text and when the target has no room, and the caller
  // cannot tell them apart from the result.
  int n = 0;
  // Both tests protect the next line. strlen may not be given null, and a negative room would turn
  // into a huge value when cast to std::size_t: with a capacity of 0, room is -1, and the minimum
  // would then be the full length of the text instead of nothing.
  if (text != nullptr && room > 0) {
    // With a capacity of 5, room is 4: text 800, "Invalid operator", has 16 bytes and is cut to
    // the 4 bytes "Inva", while text 709, "OK", keeps its 2. The cast back to int cannot overflow,
    // because the result is at most room. As cp1252 uses one byte for each character, a cut never
    // splits one.
    n = static_cast<int>(std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(room)));
  }
  // The length is passed separately because n, not the literal's own terminator, decides where the
  // copy ends; a cut text has no terminator at that place.
  out.assignBuffer(text, n, csAnsi);
  // The table's bytes are cp1252, so the string has to be marked as ANSI whatever set it held
  // before. loadResStringCs relies on this: it names only the target set when it converts, so the
  // string itself must tell which set its bytes are in.
  out.markCharset(csAnsi);
  return n;
}

// Loads a text and then turns it into the character set asked for. This matters for texts with
// bytes above 127, such as the pound sign in text 716, whose byte value depends on the set. The
// cut to the target's capacity is made on the ANSI bytes, before the conversion.
int loadResStringCs(int id, shortstr& out, std::uint8_t set) noexcept {
  // The load must come first, since it replaces what the string held and sets the ANSI mark that
  // the conversion starts from.
  const int n = loadResString(id, out);
  out.convertCharset(set);
  // This is the count from the load, taken before the conversion and not measured again, so it
  // speaks of ANSI bytes in the table's form of the text.
  return n;
}

// The same load under a second name, with the same cut and the same result. The string is left in
// ANSI; a caller that needs another set goes through loadResStringCs.
int loadResText(int id, shortstr& out) noexcept { return loadResString(id, out); }
