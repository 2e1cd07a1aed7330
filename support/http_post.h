#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace zorv {

// One part of a multipart form: a text field, or a file when fileName is set.
struct FormPart
{
    QString name;
    QByteArray value;
    QString fileName;
    QString contentType;
};

// POSTs a multipart form and answers the body of a 2xx answer; raises
// EExtCommunicationError ("Communication error: ...") when the exchange fails or
// the server answers another status. Each change of the transfer's state is told
// to `status` ("Connecting", "Sending 1024 of 4096 bytes", "Receiving").
QByteArray httpPostForm(const QString &url, const QString &userAgent, const QList<FormPart> &parts,
                        const std::function<void(const QString &)> &status = {});

} // namespace zorv
