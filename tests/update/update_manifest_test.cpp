// The signed manifest beside an update package: who may sign it, what it must say,
// and the package bytes it names.
#include "package_fixture.h"
#include "update/package_installer.h"
#include "update/update_manifest.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// The manifest only records these bytes' size and SHA-256, and the checks below compare exactly
// those.
const QByteArray kPackage = "PK\x03\x04 the bytes of a package";

TEST(UpdateManifest, OnlyAManifestSignedByTheTrustedKeyIsRead)
{
    // Two key pairs: the first is the trusted one, the second signs the manifests that must be
    // refused.
    const auto [secret, publicKey] = makeKeyPair();
    const auto [otherSecret, otherPublic] = makeKeyPair();
    const QByteArray text = manifestOf("zorvfieldapp", "2.0.190.0", kPackage);

    // verified takes the text, its signature and the trusted public key, and answers the parsed
    // fields only once the signature checks.
    const TUpdateManifest m = TUpdateManifest::verified(text, signText(text, secret), QString::fromLatin1(publicKey));
    EXPECT_EQ(m.id, QStringLiteral("zorvfieldapp"));
    EXPECT_EQ(m.version, QStringLiteral("2.0.190.0"));
    EXPECT_EQ(m.size, kPackage.size());
    EXPECT_EQ(m.sha256, QCryptographicHash::hash(kPackage, QCryptographicHash::Sha256));
    // made reads back exactly the text that manifestOf wrote.
    EXPECT_EQ(m.made, QStringLiteral("2026-03-01T10:00:00Z"));

    QByteArray edited = text;
    // The version is changed after the text was signed, while the signature of the original is
    // kept.
    edited.replace("version=2.0.190.0", "version=2.0.199.0");
    const struct
    {
        const char *what;
        QByteArray text;
        QByteArray signature;
        const char *error;
    } cases[] = {
        {"signed by another key", text, signText(text, otherSecret), "signature does not verify"},
        {"changed after signing", edited, signText(text, secret), "signature does not verify"},
        {"not signed", text, "", "The update manifest is not signed. Nothing was installed."},
        {"malformed signature", text, "12ab", "signature is malformed"},
    };
    // Each refusal names its reason and ends with "Nothing was installed.".
    for (const auto &c : cases) {
        const QString error =
            errorOf([&] { TUpdateManifest::verified(c.text, c.signature, QString::fromLatin1(publicKey)); });
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1String("Nothing was installed."))) << c.what;
    }
}

TEST(UpdateManifest, ManifestsThatCannotBeReadOneWayAreRefused)
{
    const QByteArray good = manifestOf("zorvfieldapp", "2.0.190.0", kPackage);
    const struct
    {
        const char *what;
        QByteArray text;
        const char *error;
    } cases[] = {
        {"a name given twice", good + "version=9.9.9.9\n", "\"version\" is given twice"},
        {"another format", QByteArray(good).replace("manifest-1", "manifest-2"), "not a manifest of this updater"},
        {"three numbers", QByteArray(good).replace("2.0.190.0", "2.0.190"), "not four numbers"},
        {"letters in the version", QByteArray(good).replace("2.0.190.0", "2.0.190.x"), "not four numbers"},
        {"no size", QByteArray(good).replace("size=", "length="), "no package size"},
        {"a short hash", QByteArray(good).replace("sha256=", "sha256=ab\nold="), "no SHA-256"},
        {"no id", QByteArray(good).replace("id=zorvfieldapp", "id="), "no program id"},
        {"a line without a name", good + "just text\n", "a line without a name"},
    };
    for (const auto &c : cases) {
        // parse alone, with no signature, so these cases test only the reading of the text.
        const QString error = errorOf([&] { TUpdateManifest::parse(c.text); });
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.what << ": " << error.toStdString();
    }
}

TEST(UpdateManifest, OnlyThisProgramsAnnouncedNewerVersionFits)
{
    const TUpdateManifest m = TUpdateManifest::parse(manifestOf("zorvfieldapp", "2.0.190.0", kPackage));
    const struct
    {
        const char *appid;
        const char *announced;
        const char *installed;
        const char *error; // nullptr: fits
    } cases[] = {
        {"zorvfieldapp", "2.0.190.0", "2.0.186.0", nullptr},
        // Versions are numbers: 190 is newer than 19, and the same version may be spelt otherwise.
        {"zorvfieldapp", "2.0.190.0", "2.0.19.0", nullptr},
        {"zorvfieldapp", "02.0.190.0", "0.0.0.0", nullptr},
        {"otherapp", "2.0.190.0", "2.0.186.0",
         "The update manifest is for the program \"zorvfieldapp\", not \"otherapp\". Nothing was installed."},
        {"zorvfieldapp", "2.0.191.0", "2.0.186.0",
         "The update manifest names version 2.0.190.0, not the announced 2.0.191.0. Nothing was installed."},
        {"zorvfieldapp", "", "2.0.186.0", "not the announced"},
        {"zorvfieldapp", "2.0.190.0", "2.0.190.0",
         "The update manifest names version 2.0.190.0, which is not newer than the installed 2.0.190.0. Nothing "
         "was installed."},
        {"zorvfieldapp", "2.0.190.0", "2.0.190", "not newer"},
        {"zorvfieldapp", "2.0.190.0", "2.1.0.0", "not newer"},
    };
    for (const auto &c : cases) {
        // errorOf answers "<no error>" when the call throws nothing, which the fitting cases
        // expect.
        const QString error = errorOf([&] { m.checkFor(c.appid, c.announced, c.installed); });
        if (c.error)
            EXPECT_TRUE(error.contains(QLatin1String(c.error)))
                << c.appid << " " << c.announced << " " << c.installed << ": " << error.toStdString();
        else
            EXPECT_EQ(error, QStringLiteral("<no error>")) << c.announced << " " << c.installed;
    }
}

TEST(UpdateManifest, PackageMustBeExactlyTheBytesNamed)
{
    const TUpdateManifest m = TUpdateManifest::parse(manifestOf("zorvfieldapp", "2.0.190.0", kPackage));
    // The bytes are wrapped in a read-only QBuffer, the device checkPackage reads the package
    // from.
    const auto check = [&](QByteArray bytes) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return errorOf([&] { m.checkPackage(buffer); });
    };
    EXPECT_EQ(check(kPackage), QStringLiteral("<no error>"));
    // The size is checked first: one extra byte gives size + 1 against size, with both counts in
    // the message.
    EXPECT_EQ(check(kPackage + "x"),
              QStringLiteral("The update package has %1 bytes, its manifest says %2. Nothing was installed.")
                  .arg(kPackage.size() + 1)
                  .arg(kPackage.size()));
    QByteArray changed = kPackage;
    // Same length, one byte changed: the size check passes and the message opens with the hex
    // SHA-256 of what arrived.
    changed[8] = 'X';
    EXPECT_TRUE(check(changed).startsWith(QStringLiteral("The update package's SHA-256 is ") +
                                          QCryptographicHash::hash(changed, QCryptographicHash::Sha256).toHex()))
        << check(changed).toStdString();
}

} // namespace
