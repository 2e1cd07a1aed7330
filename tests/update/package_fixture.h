#pragma once

// Small update packages made in the test, and a look at a whole folder.

#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sodium.h>
#include <vector>
#include <zip.h>

namespace zorv::test {

struct ZipEntry
{
    QString name;
    QByteArray content;
    quint32 unixMode = 0100644; // 0120777 makes a link
};

// A ZIP with every entry protected by the password (traditional encryption).
inline void makeZip(const QString &path, const std::vector<ZipEntry> &entries, const QByteArray &password)
{
    QFile::remove(path);
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const ZipEntry &e : entries) {
        // libzip keeps the buffer until the archive is written.
        char *copy = static_cast<char *>(malloc(static_cast<size_t>(e.content.size()) + 1));
        memcpy(copy, e.content.constData(), static_cast<size_t>(e.content.size()));
        zip_source_t *src = zip_source_buffer(za, copy, static_cast<zip_uint64_t>(e.content.size()), 1);
        const zip_int64_t i = zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << zip_strerror(za);
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
        if (!password.isEmpty())
            zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), ZIP_EM_TRAD_PKWARE, password.constData());
    }
    ASSERT_EQ(zip_close(za), 0);
}

// Every file below the folder with its content, by relative path.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Ed25519 signature of a text (hexadecimal), with a secret key in hexadecimal.
inline QByteArray signText(const QByteArray &text, const QByteArray &secretHex)
{
    QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char *>(sk.data()), static_cast<size_t>(sk.size()),
                   secretHex.trimmed().constData(), static_cast<size_t>(secretHex.trimmed().size()), nullptr, nullptr,
                   nullptr);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(text.constData()),
                         static_cast<unsigned long long>(text.size()),
                         reinterpret_cast<const unsigned char *>(sk.constData()));
    char hex[crypto_sign_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, sig, sizeof sig);
    return QByteArray(hex);
}

// A manifest of a package's bytes as the update server writes it.
inline QByteArray manifestOf(const QByteArray &id, const QByteArray &version, const QByteArray &package)
{
    return "format=zorv-update-manifest-1\nid=" + id + "\nversion=" + version +
           "\nsize=" + QByteArray::number(package.size()) +
           "\nsha256=" + QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex() +
           "\nmade=2026-03-01T10:00:00Z\n";
}

// A fresh key pair: {secret, public}, hexadecimal.
inline std::pair<QByteArray, QByteArray> makeKeyPair()
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0)
        return {};
    crypto_sign_keypair(pk, sk);
    char skHex[sizeof sk * 2 + 1], pkHex[sizeof pk * 2 + 1];
    sodium_bin2hex(skHex, sizeof skHex, sk, sizeof sk);
    sodium_bin2hex(pkHex, sizeof pkHex, pk, sizeof pk);
    return {QByteArray(skHex), QByteArray(pkHex)};
}

} // namespace zorv::test
