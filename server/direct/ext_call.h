#pragma once

#include "foundation/json.h"

#include <QtGlobal>
#include <string>

namespace zorv {

// A file part received with a form post.
struct UploadedFile
{
    std::string fileName;
    std::string content;
};

// What the HTTP layer knows about the caller of one router request.
struct CallerInfo
{
    std::string sessionToken; // value of the session cookie, empty when absent
    std::string entidade;     // the "Entidade" header as sent
    std::string device;       // the device cookie, kept with the session for the record
    std::string address;      // the client's network address
};

// What a call leaves for the HTTP answer besides its JSON.
struct CallOutcome
{
    std::string setCookie;   // a whole Set-Cookie value, empty for none
    std::string callsForLog; // "tarefaAPI.putTarefaBem" style, for the request log line
    int passwordChecks = 0;  // calls of the request that check a password
};

// One call, after the router has checked who makes it.
struct ExtCall
{
    std::string action;
    std::string method;
    Json args = Json::array();
    qint64 userId = 0;
    qint64 entidadeId = 0; // 0 for session calls that need no entity
    std::string sessionDigest;
    const UploadedFile *upload = nullptr;
};

} // namespace zorv
