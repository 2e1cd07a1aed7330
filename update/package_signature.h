#pragma once

#include <QByteArray>
#include <QString>

namespace zorv {

// Update packages are signed with Ed25519 over the whole package file (libsodium's
// multi-part form, crypto_sign_init/update/final). The signature travels as
// hexadecimal text beside the package, the public key is given in hexadecimal.

// The maker's public key that the updater trusts when app.ini names none.
QString defaultPackagePublicKey();

// Raises EPackageError with the reason when the file is not signed by that key
// (an unreadable file, a malformed key or signature, or a signature that does not verify).
void verifyPackageSignature(const QString &packageFile, const QByteArray &signatureHex, const QString &publicKeyHex);

} // namespace zorv
