/*
 * Produces the MIME text of a multipart/mixed message: a header, then each part with its own
 * headers and its content in base64 or quoted-printable, the parts separated by a random boundary.
 * encodeLine does the quoted-printable work for one line, and quotedPrintable splits the input
 * into lines for it.
 */
#include "support/mht_writer.h"

#include <QRandomGenerator>

namespace zorv {

namespace {

constexpr int kLineLength = 76;

char hexDigit(int v)
{
    // Masks to the low four bits, so hexDigit(c >> 4) and hexDigit(c) give the two digits of a
    // byte.
    return "0123456789ABCDEF"[v & 15];
}

QByteArray encodeLine(const QByteArray &line)
{
    QByteArray out;
    int column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        const bool last = i == line.size() - 1;
        QByteArray token;
        // A blank stays literal only when more follows on the line; a trailing one is encoded, so
        // "a " becomes "a=20".
        if ((c == ' ' || c == '\t') && !last)
            token = QByteArray(1, static_cast<char>(c));
        else if (c >= 33 && c <= 126 && c != '=')
            token = QByteArray(1, static_cast<char>(c));
        else
            token = QByteArray("=") + hexDigit(c >> 4) + hexDigit(c);
        // Room for the "=" of a soft break.
        if (column + token.size() > kLineLength - 1) {
            // Tokens are never split. At column 74 a three-character "=3D" would reach 77, which
            // is over 75, so the break comes first and that line ends with "=" at column 75.
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += static_cast<int>(token.size());
    }
    return out;
}

QByteArray quotedParam(const QString &value)
{
    QString v = value;
    // Quotes and line breaks are removed so a file name cannot close the quoted value or start a
    // new header line.
    v.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return '"' + v.toUtf8() + '"';
}

} // namespace

QByteArray quotedPrintable(const QByteArray &data)
{
    QByteArray out;
    const QList<QByteArray> lines = data.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // LF and CR LF input lines both come out ending in CR LF; input that ends in "\n" yields
        // an empty last line, so the output then ends with CR LF.
        if (line.endsWith('\r'))
            line.chop(1);
        out += encodeLine(line);
        if (i + 1 < lines.size())
            out += "\r\n";
    }
    return out;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // Empty data gives empty output, with no blank line.
    for (qsizetype at = 0; at < encoded.size(); at += kLineLength)
        out += encoded.mid(at, kLineLength) + "\r\n";
    return out;
}

// Sixteen zero-padded hex digits from a 64-bit random value, which makes the boundary unlikely to
// appear inside a part.
TMimeMessage::TMimeMessage()
    : m_boundary(
          QStringLiteral("----=_NextPart_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')))
{
}

QByteArray TMimeMessage::encode() const
{
    const QByteArray b = m_boundary.toLatin1();
    QByteArray out;
    out += "MIME-Version: 1.0\r\n";
    if (!subject.isEmpty()) {
        QString s = subject;
        s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Line breaks become blanks so the subject stays a single header line; the UTF-8 text is
        // sent as an encoded word.
        out += "Subject: =?utf-8?B?" + s.toUtf8().toBase64() + "?=\r\n";
    }
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    for (const Part &part : parts) {
        out += "\r\n--" + b + "\r\n";
        out += "Content-Type: " + part.contentType.toUtf8();
        if (!part.fileName.isEmpty())
            out += "; name=" + quotedParam(part.fileName);
        out += "\r\n";
        if (!part.description.isEmpty())
            out += "Content-Description: " + part.description.toUtf8() + "\r\n";
        if (part.attachment)
            out += "Content-Disposition: attachment; filename=" + quotedParam(part.fileName) + "\r\n";
        out += part.binary ? "Content-Transfer-Encoding: base64\r\n\r\n"
                           : "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        // The ternary binds the "\r\n" to the quoted-printable branch only: base64Lines already
        // ends each line with CR LF, while quotedPrintable leaves its last line open.
        out += part.binary ? base64Lines(part.content) : quotedPrintable(part.content) + "\r\n";
    }
    // The closing boundary carries the extra "--" that ends the message.
    out += "\r\n--" + b + "--\r\n";
    return out;
}

} // namespace zorv
