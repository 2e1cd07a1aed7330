/*
 * Checks that an update package file carries a valid Ed25519 signature from a given public key
 * before anything is installed. Both the key and the signature arrive as hexadecimal text and are
 * turned into bytes by fromHex. The file is then streamed through libsodium's multi-part signing
 * state, and any failure raises EPackageError with the reason the user sees.
 */
#include "update/package_signature.h"

#include "update/package_installer.h"

#include <QFile>
#include <sodium.h>

namespace zorv {

namespace {

// Returns the `expected` bytes that `hex` stands for, or an empty array when it is not exactly
// that many bytes of plain hex. Surrounding whitespace is ignored, but separators inside are not
// allowed. Because `expected` is never zero here, an empty result can only mean failure.
QByteArray fromHex(const QByteArray &hex, size_t expected)
{
    const QByteArray trimmed = hex.trimmed();
    QByteArray bin(static_cast<qsizetype>(expected), '\0');
    size_t len = 0;
    const char *end = nullptr;
    // The length test comes first. For example, a signature (crypto_sign_BYTES, 64) must be
    // exactly 128 characters, so a short or long string is refused before decoding starts.
    if (static_cast<size_t>(trimmed.size()) != expected * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char *>(bin.data()), expected, trimmed.constData(),
                       static_cast<size_t>(trimmed.size()), nullptr, &len, &end) != 0 ||
        len != expected)
        return QByteArray();
    return bin;
}

} // namespace

QString defaultPackagePublicKey()
{
    return QStringLiteral("18c6287f234ce213839436f61bad8bdda967ccf6674e96401be7d25e2e8ad2c4");
}

void verifyPackageSignature(const QString &packageFile, const QByteArray &signatureHex, const QString &publicKeyHex)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        throw EPackageError(QStringLiteral("The signature check cannot start."));
    // The key is checked before the signature, so a bad key in app.ini is reported even for an
    // unsigned package.
    const QByteArray key = fromHex(publicKeyHex.toLatin1(), crypto_sign_PUBLICKEYBYTES);
    if (key.isEmpty())
        throw EPackageError(QStringLiteral("The update public key in app.ini is not valid."));
    // A missing signature gets its own message, apart from one that is present but not valid hex.
    if (signatureHex.trimmed().isEmpty())
        throw EPackageError(QStringLiteral("The update package is not signed: nothing was installed."));
    const QByteArray signature = fromHex(signatureHex, crypto_sign_BYTES);
    if (signature.isEmpty())
        throw EPackageError(QStringLiteral("The update package signature is malformed: nothing was installed."));

    QFile file(packageFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EPackageError(QStringLiteral("Cannot read the update package: ") + file.errorString());
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The file is read in 1 MiB pieces, so a large package never has to fit in memory at once.
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        // An empty read only counts as a failure when the device reports an error; otherwise the
        // empty piece adds nothing to the state.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            throw EPackageError(QStringLiteral("Cannot read the update package: ") + file.errorString());
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                           static_cast<unsigned long long>(chunk.size()));
    }
    if (crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char *>(signature.constData()),
                                 reinterpret_cast<const unsigned char *>(key.constData())) != 0)
        throw EPackageError(
            QStringLiteral("The update package signature does not verify: the package was changed or comes from "
                           "another source. Nothing was installed."));
}

} // namespace zorv
