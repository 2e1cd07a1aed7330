#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace zorv {

// What the update server says of one package, signed with its key: the manifest
// travels beside the package as <id>.pkg.manifest, name=value lines
//     format=zorv-update-manifest-1
//     id=zorvfieldapp
//     version=2.0.190.0
//     size=<bytes of the .pkg>
//     sha256=<hexadecimal>
//     made=<UTC time, ISO 8601>
// and its Ed25519 signature (hexadecimal, over the manifest's exact bytes) as
// <id>.pkg.manifest.sig. A package is installed only when the manifest verifies and
// names this program, the announced version, a version newer than the installed one,
// and exactly the bytes that arrived.
struct TUpdateManifest
{
    QString id;
    QString version;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
    QString made;

    // Checks the signature with the trusted key, then reads the manifest; raises
    // EPackageError saying what is wrong.
    static TUpdateManifest verified(const QByteArray &text, const QByteArray &signatureHex,
                                    const QString &publicKeyHex);
    // Reads a manifest whose signature was checked.
    static TUpdateManifest parse(const QByteArray &text);

    // Raises EPackageError naming what differs: another program, another version than
    // the one announced, or one that is not newer than the installed version.
    void checkFor(const QString &appid, const QString &announced, const QString &installed) const;
    // Reads the whole package from its start and raises EPackageError when its size or
    // SHA-256 differ from the manifest's.
    void checkPackage(QIODevice &package) const;
};

// Compares two versions of up to four numbers ("2.0.190.0"), missing numbers taken as 0:
// less than, equal to or greater than 0 as a is older, the same or newer than b.
// A text that is not such a version counts as 0.0.0.0.
int compareVersions(const QString &a, const QString &b);

// The maker's public key that the updater trusts when app.ini names none.
QString defaultPackagePublicKey();

} // namespace zorv
