#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class QIODevice;

namespace zorv {

// The multipart form of a single file part, as the error-report server reads it.
// Boundary: 8 upper-case hexadecimal digits of a random number, then "_Synapse_boundary".
QString multipartBoundary();
QByteArray multipartFileBody(const QString &boundary, const QString &fieldName, const QString &fileName,
                             const QByteArray &content);

// One HTTP POST of that form with the whole of `source`. When the exchange
// completes (any answer from the server) lines holds the answer's lines and the
// result is true; otherwise false. A set abort flag ends the transfer early.
bool httpPostFile(const QString &url, const QString &fieldName, const QString &fileName, QStringList &lines,
                  QIODevice &source, const std::atomic_bool *abort = nullptr);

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

// The value of `name` in name=value answer lines (first match, name compared
// without regard to case), empty when absent.
QString answerValue(const QStringList &lines, const QString &name);

} // namespace zorv
