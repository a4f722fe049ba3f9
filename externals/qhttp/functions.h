// The bodies of QHTTP's functions (client.cpp, server.cpp) and the module state they
// share (qhttp.cpp). Each body reads its arguments from the call's fields, sets its
// result (field 200) and reports its failures through the error procedure.
#pragma once

#include <string>

#include "externals/common/entry.h"

namespace velun::qhttp {

// The runtime's version text ("sys(1)", at most 10 characters; "3.5.1" when the
// runtime has no "#S1" field), fetched at load.
const std::string& runtimeVersion();

// Client functions.
void httpOpen(const velun::ext::Call& call);
void httpPage(const velun::ext::Call& call);
void httpGet(const velun::ext::Call& call);
void httpPost(const velun::ext::Call& call);
void httpSend(const velun::ext::Call& call);
void httpRead(const velun::ext::Call& call);
void httpClose(const velun::ext::Call& call);
void httpSplitUrl(const velun::ext::Call& call);

// Server functions.
void httpParse(const velun::ext::Call& call);
void httpHeader(const velun::ext::Call& call);
void httpServer(const velun::ext::Call& call);
void httpSplitHtml(const velun::ext::Call& call);

}  // namespace velun::qhttp
