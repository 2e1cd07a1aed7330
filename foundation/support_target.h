#pragma once

#include <QString>

namespace zorv {

// Where technical support requests go and where their files are written.
// Set by the program's start-up and the application context; read by the
// support request screens. User-interface thread only.

// The mailbox that receives support requests ("projectemail", "altemail").
QString SupportRecipient();
void SetSupportRecipient(const QString &address);

// The folder of the request files (.mht, bugtrack.xml, screenshot.jpg),
// ending with a separator.
QString SupportWorkFolder();
void SetSupportWorkFolder(const QString &folder);

} // namespace zorv
