// Update packages: packed from a folder at start, protected, signed with the server's key.
#include "server_harness.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

using namespace zorv;
using namespace zorv::test;

namespace {

QByteArray fromHex(const std::string &hex, size_t size)
{
    QByteArray bin(static_cast<qsizetype>(size), '\0');
    size_t len = 0;
    sodium_hex2bin(reinterpret_cast<unsigned char *>(bin.data()), size, hex.data(), hex.size(), "\r\n", &len, nullptr);
    return len == size ? bin : QByteArray();
}

bool verifies(const std::string &data, const std::string &signatureHex, const QByteArray &publicKeyHex)
{
    const QByteArray sig = fromHex(signatureHex, crypto_sign_BYTES);
    const QByteArray pk = fromHex(publicKeyHex.trimmed().toStdString(), crypto_sign_PUBLICKEYBYTES);
    if (sig.isEmpty() || pk.isEmpty())
        return false;
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return crypto_sign_final_verify(&st, reinterpret_cast<const unsigned char *>(sig.constData()),
                                    reinterpret_cast<const unsigned char *>(pk.constData())) == 0;
}

TEST(ServerUpdates, PackagesAreBuiltFromTheFolderProtectedAndSigned)
{
    ASSERT_GE(sodium_init(), 0);
    const QString data = freshDir("srv-updates");
    writeFile(data + "/updates/zorvfieldapp/ZORVFieldApp", "program bytes");
    writeFile(data + "/updates/zorvfieldapp/lib/data.txt", "data");
    QByteArray publicKey;
    for (int run = 0; run < 2; ++run) {
        ServerProcess server(data, {});
        ASSERT_GT(server.port(), 0);
        httplib::Client client("127.0.0.1", server.port());
        const auto pkg = client.Get("/zorvfieldapp.pkg");
        const auto sig = client.Get("/zorvfieldapp.pkg.sig");
        ASSERT_TRUE(pkg && sig);
        ASSERT_EQ(sig->status, 200);
        // The key is made once and kept: a restart signs with the same one.
        if (run == 0)
            publicKey = readFile(data + "/updates/signing.pub");
        EXPECT_EQ(readFile(data + "/updates/signing.pub"), publicKey);
        EXPECT_TRUE(verifies(pkg->body, sig->body, publicKey));
        std::string tampered = pkg->body;
        tampered[tampered.size() / 2] ^= 1;
        EXPECT_FALSE(verifies(tampered, sig->body, publicKey));

        EXPECT_EQ(client.Get("/other.pkg.sig")->status, 404);
        EXPECT_EQ(client.Get("/..%2Fupdates%2Fsigning.key.pkg.sig")->status, 404);
    }
    // The secret half is the owner's alone and is never served.
    EXPECT_EQ(QFile::permissions(data + "/updates/signing.key") &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // Every entry is there, with its relative name, and opens only with the password.
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(data + "/updates/zorvfieldapp.pkg").constData(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(zip_get_num_entries(za, 0), 2);
    EXPECT_STREQ(zip_get_name(za, 0, 0), "ZORVFieldApp");
    EXPECT_STREQ(zip_get_name(za, 1, 0), "lib/data.txt");
    EXPECT_EQ(zip_fopen(za, "lib/data.txt", 0), nullptr);
    zip_file_t *f = zip_fopen_encrypted(za, "lib/data.txt", 0, "4127");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(zip_fread(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "data");
    zip_fclose(f);
    zip_discard(za);
}

} // namespace
