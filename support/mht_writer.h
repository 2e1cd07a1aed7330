#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zorv {

// A small MIME writer for the support request file: a multipart/mixed message
// whose parts are text (quoted-printable) or binary (base64).
class TMimeMessage
{
public:
    struct Part
    {
        QString contentType; // "text/xml", "text/html; charset=utf-8", "image/jpeg"
        QString fileName;    // empty: an inline part without a name
        QString description;
        bool attachment = false;
        bool binary = false; // base64 instead of quoted-printable
        QByteArray content;
    };

    QString subject;
    QList<Part> parts;

    // The whole message with CR LF line ends.
    QByteArray encode() const;
    // The boundary between the parts; fixed once per message.
    QString boundary() const { return m_boundary; }

    TMimeMessage();

private:
    QString m_boundary;
};

// Quoted-printable (RFC 2045): lines of at most 76 characters with soft breaks,
// line ends kept as CR LF, "=", controls and bytes above 126 as =XX, blanks
// at the end of a line encoded.
QByteArray quotedPrintable(const QByteArray &data);
// Base64 in lines of 76 characters, each ending with CR LF.
QByteArray base64Lines(const QByteArray &data);

} // namespace zorv
