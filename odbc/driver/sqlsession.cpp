// SQL sessions; see sqlsession.h.
#include "odbc/driver/sqlsession.h"

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ftyp.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "odbc/driver/rowbuffers.h"

namespace {

// Keeps the registry of SQL sessions and the pointers to the current session, the active one and
// its data-access context, all in one object reached through globals(). logOn finds or makes a
// session and leaves it current and active; closeSession and logOff take sessions off the list and
// free them with their contexts. setActive switches the active session and the context together,
// and switching on works only once a current session is set, so that pointer must be written
// first. The two calculation functions at the end activate the current session, read what they
// need and switch it off again.
struct sessionGlobals {
  sqlSession* list = nullptr;  // owns the sessions (newest first)
  sqlSession* current = nullptr;
  sqlSession* active = nullptr;
  sqlDamContext* currentDam = nullptr;
  frefscope scope;  // the engine's current scope as the calculation functions set it
};

// The object is made on the first call, so code that runs during static initialization can use it
// too.
sessionGlobals& globals() {
  static sessionGlobals g;
  return g;
}

// Characters of a session name: digits, letters, "_" and 128..255.
bool isSessionNameChar(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_' || c >= 128;
}

// Takes the session off the list without freeing it. Global pointers to it are cleared here so
// that none dangles once the caller deletes it; the context is only forgotten, not destroyed.
void unlink(sqlSession* s) noexcept {
  sessionGlobals& g = globals();
  if (s->previous != nullptr) s->previous->next = s->next;
  if (s->next != nullptr) s->next->previous = s->previous;
  if (g.list == s) g.list = s->next;
  s->previous = s->next = nullptr;
  if (g.current == s) g.current = nullptr;
  if (g.active == s) {
    g.active = nullptr;
    g.currentDam = nullptr;
  }
}

// Clears the global pointer before the context goes. Sessions that still point to the context are
// not touched, so callers clear or delete those themselves.
void destroyContext(sqlDamContext* ctx) noexcept {
  sessionGlobals& g = globals();
  if (ctx == nullptr) return;
  if (g.currentDam == ctx) g.currentDam = nullptr;
  memDelete(ctx);
}

// The service the engine reaches the sessions through.
class sessionService final : public sqlSessionServices {
 public:
  void init() noexcept override {
    sessionGlobals& g = globals();
    // A fresh registry starts without sessions; any left from before are freed.
    if (g.list != nullptr) sqlSessions::releaseAll();
    g.current = g.active = nullptr;
    g.currentDam = nullptr;
  }
  void release() noexcept override { sqlSessions::releaseAll(); }
  int sessionCount() noexcept override {
    int n = 0;
    for (sqlSession* s = globals().list; s != nullptr; s = s->next) ++n;
    return n;
  }
  sqlSession* current() noexcept override { return globals().current; }
  sqlDamContext* currentDam() noexcept override { return globals().currentDam; }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Contexts and work blocks

sqlDamContext::sqlDamContext() : dataFile(newDataFileSource()) {}

sqlDamContext::~sqlDamContext() {
  // Closes the file explicitly before the member's own destruction; the pointer is null when no
  // data file source could be made.
  if (dataFile) dataFile->close();
}

void workBlock::allocate(std::int32_t& size) {
  release();
  // Exactly 2048 bytes still take the small path; 2049 is the first size that goes to the growable
  // block.
  if (size > largeThreshold) {
    large_ = true;
    if (block_.resize(size)) {
      allocated_ = true;
      offset_ = 0;
      size_ = size;
    } else {
      // allocated_ stays false here, so pointer() answers null and the caller gets size 0. large_
      // stays set, so the next release() still resets the block.
      size_ = 0;
    }
  } else {
    large_ = false;
    // A negative size is taken as 0, both for the request and for the size reported back.
    small_.reset(static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(size < 0 ? 0 : size))));
    allocated_ = true;
    size_ = size < 0 ? 0 : size;
  }
  size = size_;
}

std::uint8_t* workBlock::pointer() noexcept {
  if (!allocated_) return nullptr;
  if (large_) {
    // The address is asked of the block on each call and not kept, so callers should likewise
    // fetch it again after another allocate().
    std::uint8_t* data = block_.data();
    return data == nullptr ? nullptr : data + offset_;
  }
  return small_.get();
}

// May be called repeatedly: afterwards the fields are as in a new block, and allocate() relies on
// that to start clean.
void workBlock::release() noexcept {
  if (large_) (void)block_.resize(0);
  small_.reset();
  allocated_ = false;
  large_ = false;
  size_ = 0;
  offset_ = 0;
}

// ---------------------------------------------------------------------------------
// Sessions

sqlSession::sqlSession() : valueTable(memMake<sessionValueTable>()) {
  // The separators are copied once, so a later change of the engine's separators does not by
  // itself reach a session that already exists.
  const engineSeparators& sep = separators();
  thousandsChar = sep.thousands;
  decimalChar = sep.decimal;
}

// Frees what the session holds, but neither unlinks it nor destroys its context. closeSession and
// logOff do both, and deleting a linked session directly would leave dangling list pointers.
sqlSession::~sqlSession() {
  clearValueTable(nullptr);
  if (secondValueTable) clearValueTable(secondValueTable.get());
  cachedValue.setEmpty();
  closeOutput();
  referenceArray.clear();
  freeWorkBlocks();
}

// Checks the name, looks for it in the list and makes a session only when none matches.
// makeCurrent starts as the session current before, so a failure falls through to the end and
// restores that one.
int sqlSession::logOn(const shortstr& requested) {
  sessionGlobals& g = globals();
  int result = 0;
  sqlSession* const before = g.current;
  sqlSession* makeCurrent = before;
  if (before != nullptr) before->setActive(false);
  shortstr name(requested);
  name.toUpper();
  if (name.length() == 0 || name.length() > sessionNameLimit) {
    result = sessionNameInvalid;
  } else {
    // The first character must be at least 'A' (65), which rules out a leading digit: "1AB" starts
    // with 49 and gives sessionNameBadChar. The loop then tests each character, the first
    // included, and stops at the first bad one.
    bool ok = name.at(1) >= 'A';
    for (int i = 1; ok && i <= name.length(); ++i) ok = isSessionNameChar(name.at(i));
    if (!ok) result = sessionNameBadChar;
  }
  if (result == 0) {
    sqlSession* found = nullptr;
    for (sqlSession* s = g.list; s != nullptr && found == nullptr; s = s->next)
      if (s->name.compare(name) == 0) found = s;
    if (found != nullptr) {
      makeCurrent = found;
    } else {
      auto* s = memNew<sqlSession>();
      // Set before setActive(true), which would switch everything off if no session were current.
      g.current = s;
      s->newFlag = 0;
      s->setActive(true);
      s->name.assign(name);
      s->name.convertCharset(csAnsi);
      s->workPointer = nullptr;
      sqlDamContext* ctx = nullptr;
      try {
        ctx = memNew<sqlDamContext>();
      } catch (const VLODBCexception&) {
        ctx = nullptr;
      }
      // A context without a data file source counts as no context. The new session is not in the
      // list yet, so it is enough to reset the global pointers and delete both objects.
      if (ctx == nullptr || !ctx->dataFile) {
        memDelete(ctx);
        g.current = before;
        g.active = nullptr;
        g.currentDam = nullptr;
        memDelete(s);
        result = sessionNoContext;
      } else {
        s->context = ctx;
        g.currentDam = ctx;
        ctx->stateBytes[1] = 1;
        ctx->position = 0;
        s->setActive(false);
        // Linked only now that the context exists, so the list never receives a half-made session.
        // The new one goes to the head; its previous pointer is still null.
        s->next = g.list;
        if (g.list != nullptr) g.list->previous = s;
        g.list = s;
        makeCurrent = s;
      }
    }
  }
  g.current = makeCurrent;
  // Makes up for the setActive(false) at the start: on success and on failure alike, the session
  // that ends up current is active again.
  if (g.current != nullptr) g.current->setActive(true);
  return result;
}

void sqlSession::setActive(bool on) noexcept {
  sessionGlobals& g = globals();
  if (on && g.current != nullptr) {
    g.active = this;
    g.currentDam = context;
  } else {
    // Switching off clears the pointers whichever session was active, not just when it was this
    // one.
    g.active = nullptr;
    g.currentDam = nullptr;
  }
}

void sqlSession::resetState() noexcept {
  cachedValue.setEmpty();
  busyFlags[0] = busyFlags[1] = 0;
}

void sqlSession::closeOutput() noexcept {
  if (output.isOpen()) output.close();
}

void sqlSession::clearBindList() noexcept {
  for (sessionBindEntry& e : bindList) {
    e.ref.clear();
    e.value = 0;
  }
  bindList.clear();
}

bool sqlSession::getBindEntry(int n, fref& out) const {
  // Entries count from 1: with three entries, 1 to 3 are valid, while 0 and 4 answer false and
  // leave out untouched.
  if (n < 1 || static_cast<std::size_t>(n) > bindList.size()) return false;
  out.assign(bindList[static_cast<std::size_t>(n - 1)].ref);
  return true;
}

void sqlSession::clearValueTable(sessionValueTable* table) noexcept {
  if (table == nullptr) table = valueTable.get();
  if (table == nullptr) return;
  // Clears the whole capacity, not just the first count entries, so no reference survives beyond
  // the count.
  for (sessionValueEntry& e : table->entries) {
    e.ref.clear();
    for (std::uint8_t& b : e.state) b = 0;
  }
  table->count = 0;
}

void sqlSession::releaseRowBuffers() noexcept {
  rowBuffers.reset();
  for (std::uint8_t& b : optionBytes) b = 1;
  clearBindList();
  freeWorkBlocks();
}

void sqlSession::freeWorkBlocks() noexcept { workBlocks.clear(); }

workBlock& sqlSession::addWorkBlock() {
  // Blocks are held by pointer, so the reference returned stays valid while the chain grows; it
  // ends with freeWorkBlocks().
  workBlocks.push_back(std::make_unique<workBlock>());
  return *workBlocks.back();
}

void sqlSession::textToEngine(fval& value) const {
  if (value.type() != ftChar) return;
  // Values arrive marked with the set they are in; the engine works in set 1.
  (void)value.setCharset(csNative);
}

// Gives back the caller's own pointer when nothing needs converting or the conversion fails;
// outLength is then the original length. Without a context the text counts as being in the
// engine's set already.
const std::uint8_t* sqlSession::textFromEngine(const std::uint8_t* text, std::int32_t length,
                                               std::int32_t& outLength) {
  const std::uint8_t set = context != nullptr ? context->charset : static_cast<std::uint8_t>(csNative);
  outLength = length;
  if (set == csNative || text == nullptr || length <= 0) return text;
  scratch_.assign(text, text + length);
  std::uint8_t* converted = nullptr;
  int convertedLength = 0;
  if (!charsetConvert(csNative, scratch_.data(), length, set, &converted, &convertedLength,
                      nullptr, true))
    return text;
  outLength = convertedLength;
  return converted;
}

// ---------------------------------------------------------------------------------
// The globals

namespace sqlSessions {

sqlSession* sessionList() noexcept { return globals().list; }
sqlSession* currentSession() noexcept { return globals().current; }
sqlSession* activeSession() noexcept { return globals().active; }
sqlDamContext* currentDamContext() noexcept { return globals().currentDam; }

// Writes the three pointers directly, without setActive's condition that a session be current;
// null clears them all.
void makeCurrent(sqlSession* session) noexcept {
  sessionGlobals& g = globals();
  g.current = session;
  g.active = session;
  g.currentDam = session != nullptr ? session->context : nullptr;
}

// The context goes first and the session's pointer to it is cleared; then the session is unlinked
// and deleted. Null is accepted and does nothing.
void closeSession(sqlSession* session) noexcept {
  if (session == nullptr) return;
  destroyContext(session->context);
  session->context = nullptr;
  unlink(session);
  memDelete(session);
}

// Works context by context: takes the context of the list's head, frees the sessions that use it,
// then destroys it. A context shared by several sessions is thus destroyed once, after the last of
// them.
void logOff() noexcept {
  sessionGlobals& g = globals();
  if (g.current != nullptr) g.current->setActive(false);
  while (g.list != nullptr) {
    sqlDamContext* ctx = g.list->context;
    bool freed = true;
    while (freed) {
      freed = false;
      for (sqlSession* s = g.list; s != nullptr; s = s->next) {
        if (s->context != ctx) continue;
        // Made current so that setActive(true) takes effect and the session's context is in use
        // while its output and buffers are released.
        g.current = s;
        s->setActive(true);
        s->closeOutput();
        s->resetState();
        s->clearBindList();
        s->freeWorkBlocks();
        s->releaseRowBuffers();
        s->workPointer = nullptr;
        s->busyFlags[0] = s->busyFlags[1] = 0;
        s->counters[1] = 0;
        s->context = nullptr;
        unlink(s);
        s->setActive(false);
        memDelete(s);
        freed = true;
        // The session just freed can't be stepped on from, so the search starts again at the head
        // until a pass finds no session with this context.
        break;
      }
    }
    destroyContext(ctx);
  }
  g.current = nullptr;
  g.active = nullptr;
  g.currentDam = nullptr;
}

void releaseAll() noexcept {
  sessionGlobals& g = globals();
  // Drops the scope left by the last calculation function, so it does not outlast the sessions.
  g.scope = frefscope{};
  logOff();
  if (g.currentDam != nullptr) destroyContext(g.currentDam);
  g.current = g.active = nullptr;
  g.currentDam = nullptr;
}

sqlSessionServices& service() noexcept {
  static sessionService s;
  return s;
}

}  // namespace sqlSessions

// ---------------------------------------------------------------------------------
// Return codes and the calculation functions

errnum mapDamReturnCode(sqlDamContext* context, std::int32_t code) {
  // Codes that match no branch pass through unchanged, such as -500. Engine errors arrive negated
  // and are turned round: -8728 becomes 8728.
  errnum out = code;
  if (code >= 0) {
    out = code;
  } else if (code == -3) {
    out = errOutOfMemory;
  } else if (code == -1) {
    out = 1;
  } else if (code >= -9000 && code <= -1000) {
    out = -code;
  } else if (code == -7) {
    out = 8742;
  } else if (code == -2) {
    out = 1;
    // A cancel is reported through the notification; the caller itself sees only 1, the same as
    // for code -1.
    notifyError(errUserCancel);
  }
  if (context != nullptr) context->lastReturnCode = static_cast<std::int16_t>(out.code);
  return out;
}

namespace {

// Information codes of SYS(130..139).
enum class sessionInfoCode : std::int16_t {
  text130 = 130, zero131 = 131, text132 = 132, state = 133, zero134 = 134,
  counter = 135, name = 136, secondName = 137, zero138 = 138, lastStatus = 139,
};

}  // namespace

std::int16_t sessionInformation(std::int16_t code, const frefscope& scope, fval& out) {
  sessionGlobals& g = globals();
  g.scope = scope;
  shortstr name(sessionNameLimit, csAnsi);
  shortstr second(sessionNameLimit, csAnsi);
  std::int32_t counter = 0;
  int state = 0;
  if (g.current != nullptr) {
    // Active just for this reading; afterwards no session is active, even if one was on entry.
    // Without a current session the answers are empty names and zeros.
    g.current->setActive(true);
    if (sqlSession* a = g.active) {
      name.assign(a->name);
      // Does not stop at the first match, so the last one in the list wins: the oldest session
      // using the same context, which is the active session itself when the context is not shared.
      for (sqlSession* s = g.list; s != nullptr; s = s->next)
        if (s->context == a->context) second.assign(s->name);
      counter = a->counters[1];
      // The first flag outranks the second: both set gives 3, only the second gives 1, neither
      // gives 0.
      state = a->busyFlags[0] != 0 ? 3 : (a->busyFlags[1] != 0 ? 1 : 0);
    }
    g.current->setActive(false);
  }
  // Set before the code is looked at, so the text codes need nothing more and an unknown code,
  // which returns 1, still leaves a defined value.
  out.setEmptyString(0);
  switch (static_cast<sessionInfoCode>(code)) {
    case sessionInfoCode::text130:
    case sessionInfoCode::text132:
      return 0;
    case sessionInfoCode::zero131:
    case sessionInfoCode::zero134:
    case sessionInfoCode::zero138:
      out.setNumber(0, 0);
      return 0;
    case sessionInfoCode::state:
      out.setNumber(state, 0);
      return 0;
    case sessionInfoCode::counter:
      out.setNumber(counter, 0);
      return 0;
    case sessionInfoCode::name:
      out.setString(name);
      return 0;
    case sessionInfoCode::secondName:
      out.setString(second);
      return 0;
    case sessionInfoCode::lastStatus:
      out.setInteger(0);
      return 0;
  }
  return 1;
}

void sessionServerFunction(const frefscope& scope, fval& value) {
  sessionGlobals& g = globals();
  g.scope = scope;
  if (g.current != nullptr) g.current->setActive(true);
  shortstr keyword;
  // value is both argument and result, so the keyword is read out before any branch overwrites it.
  value.toText(keyword, false);
  keyword.toUpper();
  int kind = 0;
  // Tries the resource texts 8710 to 8713 in turn; the first one found anywhere inside the
  // upper-cased keyword decides, so the keyword may hold more than that word.
  for (int k = 1; k <= 4 && kind == 0; ++k) {
    shortstr word(15);
    loadResString(8709 + k, word);
    if (keyword.find(word) > 0) kind = k;
  }
  if (g.currentDam == nullptr) {
    value.setEmptyString(0);
    notifyError(errServerFunction);  // with text 8911: does nothing in the driver
  } else if (kind != 0) {
    // No context of this driver carries module information: the answer is empty.
    value.setEmptyString(0);
  } else {
    // Switched off before the call, so that no session stays active if the call leaves by an
    // exception and the last line is not reached.
    if (g.current != nullptr) g.current->setActive(false);
    raiseStub("damModule::server");
  }
  if (g.current != nullptr) g.current->setActive(false);
}
