/*
 * Holds the support recipient and work folder as two file-level strings, read and written through
 * plain getters and setters with no locking.
 */
#include "foundation/support_target.h"

#include "foundation/utils.h"

#include <QDir>

namespace zorv {

namespace {
QString g_recipient;
QString g_workFolder;
} // namespace

QString SupportRecipient()
{
    return g_recipient;
}

void SetSupportRecipient(const QString &address)
{
    g_recipient = address;
}

QString SupportWorkFolder()
{
    return g_workFolder;
}

void SetSupportWorkFolder(const QString &folder)
{
    // Empty text stays empty instead of becoming a lone "/".
    g_workFolder = folder.isEmpty() ? QString() : FixFolderPath(QDir::toNativeSeparators(folder));
}

} // namespace zorv
