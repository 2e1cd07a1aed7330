#pragma once

#include "foundation/date_time.h"
#include "foundation/json.h"
#include "store/persistent.h"

#include <memory>

namespace zorv {

class MemTable;

// The session of a user who logged in. sessionInfo is the session document
// as text; assigning it also refreshes `ent`, the entities the user may work for.
class TXSessionInfo : public TPersistent
{
public:
    TXSessionInfo();
    ~TXSessionInfo() override;

    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    // The session document.
    Json si;
    // Columns id (key), role, name; one row per element of si's "entidades".
    std::unique_ptr<MemTable> ent;

    // Member "CurrEntidade" of the document, 0 when absent.
    qint64 CurrEntidade() const;

    QString id() const { return Fid; }
    void setId(const QString &value) { Fid = value; }
    TDateTime lastComm() const { return FlastComm; }
    void setLastComm(TDateTime value) { FlastComm = value; }
    TDateTime lastLogin() const { return FlastLogin; }
    void setLastLogin(TDateTime value) { FlastLogin = value; }
    QString lastAppVersion() const { return FlastAppVersion; }
    void setLastAppVersion(const QString &value) { FlastAppVersion = value; }
    QString sessionInfo() const;
    void setSessionInfo(const QString &value);
    QString cred() const { return Fcred; }
    void setCred(const QString &value) { Fcred = value; }

private:
    void refreshEnt();

    QString Fid;
    TDateTime FlastComm = 0;
    TDateTime FlastLogin = 0;
    QString FlastAppVersion;
    QString Fcred;
};

} // namespace zorv
