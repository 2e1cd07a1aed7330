/*
 * Checks a signed update manifest and then the package it describes. verified first confirms, with
 * libsodium, the Ed25519 detached signature over the manifest's exact bytes, and only then hands
 * those same bytes to parse. parse turns the name=value lines into a TUpdateManifest and refuses
 * anything incomplete or ambiguous. The caller then uses checkFor to match the program id and
 * versions, and checkPackage to match the received bytes' size and SHA-256.
 */
#include "update/update_manifest.h"

#include "update/package_installer.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QVersionNumber>
#include <sodium.h>

namespace zorv {

namespace {

// Checked before the text is split, so an oversized manifest is refused without being read line by
// line.
constexpr qsizetype kMaxManifestBytes = 4096;
// The leading blank lets it be appended directly after a sentence's full stop.
const char *const kNothingInstalled = " Nothing was installed.";

// Returns exactly `expected` bytes, or an empty array on any failure: a trimmed length other than
// twice `expected` (32 bytes need 64 characters), a non-hex character, or a short decode.
QByteArray fromHex(const QByteArray &hex, size_t expected)
{
    const QByteArray trimmed = hex.trimmed();
    QByteArray bin(static_cast<qsizetype>(expected), '\0');
    size_t len = 0;
    const char *end = nullptr;
    // No characters are passed as ignorable, so separators such as ':' or blanks inside the hex
    // make the decode fail.
    if (static_cast<size_t>(trimmed.size()) != expected * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char *>(bin.data()), expected, trimmed.constData(),
                       static_cast<size_t>(trimmed.size()), nullptr, &len, &end) != 0 ||
        len != expected)
        return QByteArray();
    return bin;
}

// Every refusal ends by saying that nothing was installed.
EPackageError refusal(const QString &text)
{
    return EPackageError(text + QLatin1String(kNothingInstalled));
}

EPackageError malformed(const QString &what)
{
    return refusal(QStringLiteral("The update manifest is malformed (%1).").arg(what));
}

// Exactly four numbers of at most five digits.
bool isFourNumberVersion(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 5)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
    }
    return true;
}

QVersionNumber versionOf(const QString &text)
{
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(text.trimmed(), &suffix);
    if (v.isNull() || suffix != text.trimmed().size() || v.segmentCount() > 4)
        return QVersionNumber(0, 0, 0);
    return v.normalized();
}

} // namespace

QString defaultPackagePublicKey()
{
    return QStringLiteral("18c6287f234ce213839436f61bad8bdda967ccf6674e96401be7d25e2e8ad2c4");
}

int compareVersions(const QString &a, const QString &b)
{
    return QVersionNumber::compare(versionOf(a), versionOf(b));
}

TUpdateManifest TUpdateManifest::verified(const QByteArray &text, const QByteArray &signatureHex,
                                          const QString &publicKeyHex)
{
    // Must succeed before any other libsodium call.
    if (sodium_init() < 0)
        throw EPackageError(QStringLiteral("The signature check cannot start."));
    // A bad key is raised without the refusal suffix, as a setup error rather than a rejected
    // manifest.
    const QByteArray key = fromHex(publicKeyHex.toLatin1(), crypto_sign_PUBLICKEYBYTES);
    if (key.isEmpty())
        throw EPackageError(QStringLiteral("The update public key in app.ini is not valid."));
    if (signatureHex.trimmed().isEmpty())
        throw refusal(QStringLiteral("The update manifest is not signed."));
    const QByteArray signature = fromHex(signatureHex, crypto_sign_BYTES);
    if (signature.isEmpty())
        throw refusal(QStringLiteral("The update manifest's signature is malformed."));
    // The signature covers the text exactly as received, line endings included. Because parse
    // reads these same bytes, any altered byte fails here first.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(text.constData()),
                                    static_cast<unsigned long long>(text.size()),
                                    reinterpret_cast<const unsigned char *>(key.constData())) != 0)
        throw refusal(QStringLiteral("The update manifest's signature does not verify: it was changed or comes from "
                                     "another source."));
    return parse(text);
}

TUpdateManifest TUpdateManifest::parse(const QByteArray &text)
{
    if (text.size() > kMaxManifestBytes)
        throw malformed(QStringLiteral("more than %1 bytes").arg(kMaxManifestBytes));
    QMap<QByteArray, QByteArray> values;
    // A final line break leaves one empty element, which is removed. Any other empty line, such as
    // a second trailing break, has no '=' and is refused.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        // Accepts CR LF endings.
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        // -1 means no '='; 0 means an empty name. Names are not trimmed, so "id =x" names "id ",
        // and any later '=' belongs to the value.
        if (eq <= 0)
            throw malformed(QStringLiteral("a line without a name"));
        const QByteArray name = line.left(eq);
        // A name given twice could be read either way: it is refused, not guessed.
        if (values.contains(name))
            throw malformed(QStringLiteral("\"%1\" is given twice").arg(QString::fromLatin1(name.left(40))));
        values.insert(name, line.mid(eq + 1));
    }
    // Names other than the ones read below are accepted but ignored.
    if (values.value("format") != "zorv-update-manifest-1")
        throw malformed(QStringLiteral("not a manifest of this updater"));

    TUpdateManifest m;
    m.id = QString::fromUtf8(values.value("id"));
    if (m.id.isEmpty())
        throw malformed(QStringLiteral("no program id"));
    m.version = QString::fromLatin1(values.value("version"));
    if (!isFourNumberVersion(m.version))
        throw malformed(QStringLiteral("the version is not four numbers"));
    bool ok = false;
    // The whole text must be a number. An empty, zero or negative size is refused.
    m.size = values.value("size").toLongLong(&ok);
    if (!ok || m.size <= 0)
        throw malformed(QStringLiteral("no package size"));
    m.sha256 = fromHex(values.value("sha256"), crypto_hash_sha256_BYTES);
    if (m.sha256.isEmpty())
        throw malformed(QStringLiteral("no SHA-256 of the package"));
    // Optional and never validated; it is only cut to 40 characters.
    m.made = QString::fromUtf8(values.value("made")).left(40);
    return m;
}

void TUpdateManifest::checkFor(const QString &appid, const QString &announced, const QString &installed) const
{
    if (id != appid)
        throw refusal(
            QStringLiteral("The update manifest is for the program \"%1\", not \"%2\".").arg(id.left(64), appid));
    if (compareVersions(version, announced) != 0)
        throw refusal(QStringLiteral("The update manifest names version %1, not the announced %2.")
                          .arg(version, announced.left(100)));
    if (compareVersions(version, installed) <= 0)
        throw refusal(QStringLiteral("The update manifest names version %1, which is not newer than the installed %2.")
                          .arg(version, installed));
}

void TUpdateManifest::checkPackage(QIODevice &package) const
{
    // Rewinds so that a device that has already been written or read is hashed from its first
    // byte.
    if (!package.seek(0))
        throw EPackageError(QStringLiteral("Cannot read the update package: ") + package.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 bytes = 0;
    for (;;) {
        // Reading 1 MiB chunks keeps memory use bounded whatever the package size.
        const QByteArray chunk = package.read(1 << 20);
        if (chunk.isEmpty()) {
            // An empty read means either the end of the data or an error; atEnd tells the two
            // apart.
            if (!package.atEnd())
                throw EPackageError(QStringLiteral("Cannot read the update package: ") + package.errorString());
            break;
        }
        bytes += chunk.size();
        hash.addData(chunk);
    }
    // The size is compared before the digest, so a truncated download reports its byte count.
    if (bytes != size)
        throw refusal(QStringLiteral("The update package has %1 bytes, its manifest says %2.").arg(bytes).arg(size));
    const QByteArray digest = hash.result();
    if (digest != sha256)
        throw refusal(QStringLiteral("The update package's SHA-256 is %1, its manifest says %2.")
                          .arg(QString::fromLatin1(digest.toHex()), QString::fromLatin1(sha256.toHex())));
}

} // namespace zorv
