// libvelunhost: the stand-in runtime that hosts the externals on Linux.
//
// A Host loads plug-ins (QUTIL.so, ...), asks their declarations and flags, and calls
// their functions the way the engine runtime does: through the entry function, with
// the host callback answering every request of the plug-in (hostabi.h). It holds what
// the engine would hold:
//
//   - variables: named fields with values; each has a field number (from 1000) that the
//     plug-ins find by name (code 28). "#S1" (text) and "#LN" (number) exist from the
//     start. Names compare without regard to case.
//   - the fields of a call: 200 the result, 210 the argument count, 211 onward the
//     arguments; an argument is either a value of its own or a reference to a variable,
//     so that writes reach the variable (arguments passed by reference). A field that
//     holds a character or binary value keeps that type when text or binary data is
//     written into it (the engine's fields are typed); otherwise a write sets the kind.
//     The value of each argument of the last call is returned in CallResult.
//   - lists with named columns (each column is a variable's field), cells addressed by
//     column field or by the names "(column,line)", and the properties "$colcount" and
//     "$linecount".
//   - procedures that an execute text ("name(arguments)") may call: C++ functions that
//     tests or programs define. Arguments of a call text are texts in double or single
//     quotes (a doubled quote stands for one), decimal numbers, or variable names.
//   - a break flag and a stop flag that tests script, yields that tests can hook into,
//     the working message, and every message box, recorded and never blocking.
//
// Everything runs on the caller's thread; a Host is not thread-safe. Calls nest: a
// procedure run by a plug-in may call plug-in functions again. Only one Host may be
// calling into plug-ins at a time on a thread (the callback finds it through a
// thread-local pointer).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "externals/common/hostabi.h"
#include "externals/host/value.h"

namespace velun::host {

class Host;

// Field numbers given to variables start here.
constexpr int kFirstVariableField = 1000;
// The most arguments of one call.
constexpr int kMaxArguments = 255;
// A plug-in asks the number of the function called as a 16-bit value (code 48): a call
// only takes numbers in this range, so that no number reaches the plug-in as another.
constexpr int kMinFunctionNumber = INT16_MIN;
constexpr int kMaxFunctionNumber = INT16_MAX;
// The most lines a list may be given in one request (code 43, operation 6).
constexpr std::int32_t kMaxListLines = 10000000;
// The version text that the calculation "sys(1)" answers.
inline constexpr const char* kRuntimeVersion = "7.0";

// One function of a loaded plug-in.
struct FunctionInfo {
  int number = 0;            // from 1
  std::string declaration;   // exactly as the plug-in declares it
  std::string name;
  std::string parameters;    // from the declaration
  std::string resultName;    // from the declaration, empty without result
  std::string identifier;
  // What the plug-in answered to the describe and flag requests.
  bool parametersAnswered = false;
  std::string describedParameters;
  bool resultAnswered = false;
  std::string describedResult;
  bool flagAnswered = false;
  std::int16_t flag = 0;
};

// A loaded plug-in.
class External {
 public:
  const std::string& path() const { return path_; }
  const std::string& entryName() const { return entryName_; }
  int variant() const { return variant_; }
  int firstStringId() const { return firstStringId_; }
  const std::vector<FunctionInfo>& functions() const { return functions_; }
  const std::vector<unsigned char>& marker() const { return marker_; }
  // The function of that name (exact, else without regard to case); null when none.
  const FunctionInfo* find(std::string_view name) const;
  // What the plug-in keeps in its instance slot.
  void* instanceSlot() const { return instanceSlot_; }

 private:
  friend class Host;
  std::string path_;
  std::string entryName_;
  void* library_ = nullptr;
  VelunEntryFn entry_ = nullptr;
  int variant_ = VELUN_VARIANT_CURRENT;
  int firstStringId_ = 1;
  std::vector<FunctionInfo> functions_;
  std::vector<unsigned char> marker_;
  void* instanceSlot_ = nullptr;
};

// An argument of a call: a value of its own, or a reference to a variable.
struct Arg {
  Value value;
  std::string variable;  // non-empty: the argument is this variable

  static Arg of(Value v) { return Arg{std::move(v), {}}; }
  static Arg text(std::string s) { return of(Value::text(std::move(s))); }
  static Arg binary(std::string s) { return of(Value::binary(std::move(s))); }
  static Arg num(double d) { return of(Value::num(d)); }
  static Arg ref(std::string name) { return Arg{{}, std::move(name)}; }
};

// What a call left behind.
struct CallResult {
  bool called = false;      // the function was found and its entry called
  bool resultSet = false;   // the plug-in set field 200
  Value result;
  std::vector<Value> args;  // the arguments after the call (references read back)
};

// A procedure-call text that a plug-in had the host run.
struct Execution {
  std::string text;
  bool ran = false;  // a procedure of that name was found and run
};

struct WorkingMessage {
  bool open = false;
  std::string text;
  long counter = 0;
  int timesOpened = 0;
};

using Procedure = std::function<void(Host&, const std::vector<Value>& args)>;

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- plug-ins ----
  // Loads a plug-in, sends it the load message and asks its declarations and flags.
  // Null with `error` filled when it cannot be loaded or its table is not sound.
  External* load(const std::string& path, std::string* error);
  // Sends the unload message and unloads the library.
  void unload(External* external);

  // Calls a function by name (or by number) with the arguments. A number outside the
  // plug-in's functions is still sent (the plug-in must ignore it); a number outside
  // kMinFunctionNumber..kMaxFunctionNumber, or more than kMaxArguments arguments, is
  // refused: nothing is called and the result says so (`called` false).
  CallResult call(External& external, std::string_view function, const std::vector<Arg>& args);
  CallResult callNumber(External& external, int number, const std::vector<Arg>& args);

  // Runs `body` as if it were the body of a plug-in function numbered `number`: inside a
  // call frame with the arguments, handing it the host callback. Lets tests drive the
  // host-interface layer without loading a library. Refuses what callNumber refuses.
  CallResult callDirect(const std::function<void(VelunHostCallback)>& body, const std::vector<Arg>& args,
                        int number = 1);

  // ---- variables ----
  // Defines (or replaces the value of) a variable; returns its field number.
  int setVariable(std::string_view name, Value value);
  // The field number of a variable, 0 when there is none.
  int findField(std::string_view name) const;
  Value* variable(std::string_view name);
  const Value* variable(std::string_view name) const;
  std::string fieldName(int field) const;
  // The names of all variables, in the order they were defined.
  std::vector<std::string> variableNames() const;

  // Defines a list variable with the named columns (their variables are created when
  // missing); returns the list.
  std::shared_ptr<List> defineList(std::string_view name, const std::vector<std::string>& columns);

  // ---- procedures and calculations ----
  void defineProcedure(std::string_view name, Procedure procedure);
  // Called for an execute text whose procedure is not defined; returns whether it ran.
  std::function<bool(Host&, const std::string& name, const std::vector<Value>& args)> unknownProcedure;
  // Runs a call text as the engine would; false when it cannot be parsed or the
  // procedure is unknown. Recorded in executions().
  bool execute(std::string_view callText);
  // Calculations (code 53): answers "sys(1)" with kRuntimeVersion unless this is set.
  std::function<bool(std::string_view calculation, Value& out)> calculator;

  // ---- scripting ----
  // The n-th break poll (from 1) and every later one answer "break"; 0 never.
  void setBreakAfter(long polls) { breakAfter_ = polls; }
  std::function<bool()> breakHook;  // when set, answers the break polls instead
  long breakPolls() const { return breakPolls_; }
  bool stopFlag = false;
  std::function<void()> yieldHook;
  long yields() const { return yields_; }
  // Decides whether a variable write (code 47) is accepted; accepted when unset.
  std::function<bool(std::string_view name, std::string_view value)> variableWriteFilter;

  // ---- records ----
  // The latest message boxes and procedure calls, oldest first: at least the last
  // kKeptRecords of each (up to twice as many). Older ones are dropped, so that a call
  // that runs for a long time, such as a web server, does not make the host grow with
  // every request.
  static constexpr std::size_t kKeptRecords = 1000;
  const std::vector<std::string>& messageBoxes() const { return messageBoxes_; }
  const std::vector<Execution>& executions() const { return executions_; }
  const WorkingMessage& workingMessage() const { return working_; }
  void clearRecords();
  // Called for each message box and each execute text as they happen (the command uses
  // it to print them).
  std::function<void(const std::string& text)> onMessageBox;
  std::function<void(const Execution&)> onExecute;

  // The callback answering one request: calls the function of the code. Public for the
  // C trampoline only, which turns an exception into the answer 0.
  std::int32_t answer(std::int32_t code, va_list args);

 private:
  struct ArgSlot {
    Value value;
    int variableField = 0;  // non-zero: reference to this variable
  };
  struct Frame {
    External* external = nullptr;
    int functionNumber = 0;
    VelunRequestRecord* request = nullptr;
    bool isCall = false;
    Value result;
    bool resultSet = false;
    std::vector<ArgSlot> args;
  };
  struct Variable {
    std::string name;
    Value value;
  };

  std::intptr_t enter(External& external, Frame& frame, std::int32_t message);
  void pushArgs(Frame& frame, const std::vector<Arg>& args);
  CallResult finishCall(Frame& frame);
  void describe(External& external);

  Frame* top();
  // A field's value for reading; null when the field does not exist.
  const Value* readField(int field, Value& scratch);
  // A field's value for writing; null when it cannot be written.
  Value* writeField(int field, bool markResult = true);
  // The list held by a field, null when it holds none; `listField` receives the field
  // that owns the list (the variable of a reference argument).
  List* listOf(int field, int* listField = nullptr);

  // ---- the callback (host.cpp says how it is laid out) ----
  // Codes without arguments.
  [[nodiscard]] std::int32_t cbStopFlag();
  [[nodiscard]] std::int32_t cbCloseWorkingMessage();
  [[nodiscard]] std::int32_t cbBreakRequested();
  [[nodiscard]] std::int32_t cbYield();
  // Codes with arguments: each reads its arguments off `args`, nothing more.
  [[nodiscard]] std::int32_t cbUpdateWorkingMessage(va_list args);
  [[nodiscard]] std::int32_t cbOpenWorkingMessage(va_list args);
  [[nodiscard]] std::int32_t cbFindField(va_list args);
  [[nodiscard]] std::int32_t cbGetNumber(va_list args);
  [[nodiscard]] std::int32_t cbSetText(va_list args);
  [[nodiscard]] std::int32_t cbSetNumber(va_list args);
  [[nodiscard]] std::int32_t cbMessageBox(va_list args);
  [[nodiscard]] std::int32_t cbGetValue(va_list args);
  [[nodiscard]] std::int32_t cbGetListCellValue(va_list args);
  [[nodiscard]] std::int32_t cbGetListNumber(va_list args);
  [[nodiscard]] std::int32_t cbSetListCellText(va_list args);
  [[nodiscard]] std::int32_t cbSetListCellNumber(va_list args);
  [[nodiscard]] std::int32_t cbListOp(va_list args);
  [[nodiscard]] std::int32_t cbExecute(va_list args);
  [[nodiscard]] std::int32_t cbGetListInfo(va_list args);
  [[nodiscard]] std::int32_t cbVariable(va_list args);
  [[nodiscard]] std::int32_t cbFunctionNumber(va_list args);
  [[nodiscard]] std::int32_t cbRequestRecord(va_list args);
  [[nodiscard]] std::int32_t cbGetColumnNames(va_list args);
  [[nodiscard]] std::int32_t cbCalculate(va_list args);
  [[nodiscard]] std::int32_t cbGetListCell(va_list args);
  [[nodiscard]] std::int32_t cbSetListCell(va_list args);
  [[nodiscard]] std::int32_t cbGetArgInfo(va_list args);

  // The typed answers, with the arguments as hostabi.h describes them for each code.
  // Each returns what the callback answers for its code.
  [[nodiscard]] std::int32_t updateWorkingMessage(int count);
  [[nodiscard]] std::int32_t openWorkingMessage(const unsigned char* text);
  [[nodiscard]] std::int32_t messageBox(const unsigned char* text);
  [[nodiscard]] std::int32_t getNumber(int field, double* out);
  [[nodiscard]] std::int32_t setText(int field, int kind, const void* data);
  [[nodiscard]] std::int32_t setNumber(int field, const double* value);
  [[nodiscard]] std::int32_t getValue(int field, int kind, std::int32_t maxLength, void* destination);
  [[nodiscard]] std::int32_t getListCellValue(int listField, int columnField, int kind, void* destination,
                                              const VelunLinePair* pair);
  [[nodiscard]] std::int32_t getListNumber(int listField, int field, double* out);
  [[nodiscard]] std::int32_t setListCellText(int listField, std::int32_t line, int columnField, int kind,
                                             const void* data);
  [[nodiscard]] std::int32_t setListCellNumber(int listField, std::int32_t line, int columnField,
                                               const double* value);
  // The cell of a column (given by its field) and a line (from 1) takes `value`.
  [[nodiscard]] std::int32_t setColumnCell(int listField, std::int32_t line, int columnField, Value value);
  [[nodiscard]] std::int32_t listOp(int operation, int listField, std::int32_t data);
  [[nodiscard]] std::int32_t functionNumber(std::int16_t* out);
  [[nodiscard]] std::int32_t requestRecord(VelunRequestRecord** out);
  [[nodiscard]] std::int32_t columnNames(int field, int size, char* buffer);
  [[nodiscard]] std::int32_t calculate(const std::string& calculation, int field);
  [[nodiscard]] std::int32_t getListCell(int listField, int kind, std::int32_t maxLength, VelunCellPair* pair);
  [[nodiscard]] std::int32_t setListCell(int listField, int kind, VelunCellPair* pair);
  [[nodiscard]] std::int32_t variableRequest(VelunVariableRecord* record);
  [[nodiscard]] std::int32_t listInfo(VelunListInfoRecord* record);
  [[nodiscard]] std::int32_t argInfo(VelunArgInfoRecord* record);

  std::deque<Variable> variables_;  // index = field - kFirstVariableField; stable addresses
  std::map<std::string, int> variableIndex_;  // upper-cased name -> field
  std::map<std::string, Procedure> procedures_;  // upper-cased name
  std::vector<std::unique_ptr<External>> externals_;
  std::vector<Frame*> frames_;
  std::vector<std::string> messageBoxes_;
  std::vector<Execution> executions_;
  std::size_t executionsDropped_ = 0;  // procedure calls no longer in executions_
  WorkingMessage working_;
  std::string variableScratch_;
  long breakAfter_ = 0;
  long breakPolls_ = 0;
  long yields_ = 0;
  int lineNumberField_ = 0;
};

}  // namespace velun::host
