// What is reported about files that do not belong into a folder that is shipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "bundle_check/key_file.h"
#include "tests/bundle_check/bundle_folder.h"
#include "tests/bundle_check/test_images.h"

using namespace Qt::StringLiterals;

namespace {

// An element of ASN.1's Distinguished Encoding Rules.
QByteArray Der(int tag, QByteArray const& content)
{
    auto const size = static_cast<int>(content.size());
    auto const length = size < 0x80    ? QByteArray(1, static_cast<char>(size))
                        : size < 0x100 ? "\x81" + QByteArray(1, static_cast<char>(size))
                                       : "\x82" + QByteArray(1, static_cast<char>(size >> 8)) +
                                             QByteArray(1, static_cast<char>(size));
    return QByteArray(1, static_cast<char>(tag)) + length + content;
}

}  // namespace

TEST(ShippedFolder, HasNoKeysAndNothingThatWasLeftOver)
{
    constexpr char kKey[] =
        "is a key or a certificate, judging by its name, and everyone who has the bundle can read "
        "it;";
    constexpr char kBackup[] = "is a backup or a temporary file, judging by its name;";
    constexpr char kCopy[] =
        "is a copy of config.ini, judging by its name, and the program reads only config.ini; "
        "remove it";
    constexpr char kGit[] = "belongs to version control;";
    constexpr char kManager[] = "was left by a file manager or an archive program;";
    constexpr char kBuild[] = "is left over from a build;";
    constexpr char kEditor[] = "has the settings of a development environment;";
    constexpr char kEnvironment[] =
        "contains, judging by its name, environment variables, which often include passwords;";
    constexpr char kUnused[] =
        "looks like a firmware image, but firmware_filename does not name it; remove it from the "
        "bundle.";
    struct {
        char const* name;
        char const* text;  // empty: nothing
    } const rows[] = {
        {"signing.pem", kKey},
        {"Private.KEY", kKey},
        {"cert.p12", kKey},
        {"keys/id_ed25519", kKey},
        {".git/key.pem", kGit},
        {".gitignore", kGit},
        {".gitkeep", kGit},
        {".svn/entries", kGit},
        {"config.ini~", kBackup},
        {"config.ini.bak", kBackup},
        {"config.orig", kBackup},
        {".config.ini.swp", kBackup},
        {"#config.ini#", kBackup},
        {"Copy of config.ini", kBackup},
        {"config_old.ini", kCopy},
        {"config.ini.1", kCopy},
        {"Config-EU.INI", kCopy},
        {".DS_Store", kManager},
        {"Thumbs.db", kManager},
        {"firmware.map", kBuild},
        {".env", kEnvironment},
        {".env.production", kEnvironment},
        {".vscode/settings.json", kEditor},
        {"old firmware.bin", kUnused},
        {"firmware.hex", kUnused},
        {"firmware.ELF", kUnused},
        {"images/firmware.bin", kUnused},
        {"README.txt", ""},
        {"keyboard.txt", ""},
        {"Driver.app/Contents/config.ini", ""},
        {"myconfig.ini", ""},
        {"Driver.app/Contents/table.bin", ""},
    };
    for (auto const& [name, text] : rows) {
        SCOPED_TRACE(name);
        BundleFolder bundle;
        auto const path = QString::fromLatin1(name);
        bundle.Write(u"Resources/"_s + path, "content");
        // Of a folder that does not belong there, only the folder is reported.
        bool const is_in_such_folder = path.startsWith(u'.') && path.contains(u'/');
        auto const reported = is_in_such_folder ? path.section(u'/', 0, 0) : path;
        auto const finding = u"warning: 'Contents/Resources/%1' "_s.arg(reported).toUtf8() + text;
        EXPECT_TRUE(*text == '\0' ? FindsNothing(bundle) : FindsOnly(bundle, finding.constData()));
    }
}

TEST(ShippedFolder, HasNoPrivateKeyWhateverTheNameOfItsFile)
{
    auto const number = Der(0x02, QByteArray(64, '\x55'));
    auto const version = [](char value) { return Der(0x02, QByteArray(1, value)); };
    auto const octets = Der(0x04, QByteArray(200, '\x55'));
    auto const algorithm = [](QByteArray const& oid) { return Der(0x30, Der(0x06, oid)); };
    auto const rsa = algorithm("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
    auto const pkcs1 = Der(0x30, version(0) + number + number);
    auto const data = Der(0x30, Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01") + octets);
    struct {
        QByteArray content;
        char const* kind;  // empty: no key
    } const rows[] = {
        {"-----BEGIN PRIVATE KEY-----\nMC4C", "a private key"},
        {"\n-----BEGIN RSA PRIVATE KEY-----", "a private key"},
        {"\xEF\xBB\xBF-----BEGIN OPENSSH PRIVATE KEY-----\r\n", "a private key"},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n", "a private key"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n" + QByteArray(8000, '\n') +
             "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n",
         "a private key"},
        {QByteArray("openssh-key-v1\0\0\0", 17), "an OpenSSH private key"},
        {"PuTTY-User-Key-File-3: ssh-ed25519\n", "a PuTTY private key"},
        {pkcs1, "a private key (PKCS#1)"},
        {Der(0x30, version(0) + rsa + octets), "a private key (PKCS#8)"},
        {Der(0x30, version(1) + rsa + Der(0x04, "key") + Der(0xA1, "public")),
         "a private key (PKCS#8)"},
        {Der(0x30, version(1) + Der(0x04, QByteArray(32, '\x55')) + Der(0xA0, "curve")),
         "a private key (SEC1)"},
        {Der(0x30, algorithm("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0D") + octets),
         "an encrypted private key (PKCS#8)"},
        {Der(0x30, algorithm("\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01\x03") + octets),
         "an encrypted private key (PKCS#8)"},
        {Der(0x30, version(3) + data), "a PKCS#12 file, which usually contains a private key"},
        {"\x30\x80" + version(3) + "\x30\x80" + Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"),
         "a PKCS#12 file, which usually contains a private key"},
        {"-----BEGIN CERTIFICATE-----\n", ""},
        {"A key begins with '-----BEGIN PRIVATE KEY-----'\n", ""},
        {pkcs1.chopped(1), ""},
        {pkcs1 + "more", ""},
        {Der(0x30, version(2) + number + number), ""},
        {Der(0x30, number + version(3)), ""},                      // a public key
        {Der(0x30, rsa + Der(0x03, QByteArray(70, '\x55'))), ""},  // the same in X.509
        {Der(0x30, algorithm("\x60\x86\x48\x01\x65\x03\x04\x02\x01") + octets), ""},  // a digest
        {Der(0x30, Der(0x30, Der(0xA0, version(2)) + number) + rsa), ""},  // a certificate
        {"\x30", ""},
        {"\x30\x84\x7F\xFF\xFF\xFF", ""},
        {"\x30\xFF\x01", ""},
    };
    for (auto const& [content, kind] : rows) {
        EXPECT_EQ(bundle_check::FindPrivateKey(content), QLatin1StringView(kind))
            << content.left(40).toHex(' ').constData();
    }
    BundleFolder bundle;
    bundle.Write(u"MacOS/notes"_s, pkcs1);
    EXPECT_TRUE(FindsOnly(
        bundle,
        "warning: 'Contents/MacOS/notes' contains a private key (PKCS#1), and everyone who has "
        "the bundle can read it; remove it from the bundle, and replace the key if such a bundle "
        "was shipped."));
}

TEST(ShippedFolder, HasNoOtherImageWhateverTheNameOfItsFile)
{
    auto const rest = QByteArray(100, '\xFF');
    struct {
        char const* name;
        QByteArray content;
        bool is_image;
    } const rows[] = {
        {"core", QByteArray("\x7F") + "ELF" + rest, true},
        {"lumen.txt", ":020000040800F2\n", true},
        {"lumen.txt", "S0030000FC\n", true},
        {"data", MakeMcubootParts(100).Image(), true},
        {"data", rest + "UFD\x10" + rest.left(4), true},
        {"data", MakeStm32Image(8), true},
        {"data", MakeStm32Image(100, 0x08010000, 0x200C0000), true},
        {"data", MakeStm32Image(100, 0x08010000, 0x20100000), false},
        {"data", MakeStm32Image(100, 0x0A000000), false},
        {"data", MakeStm32Image(8).left(7), false},
        {"data", ToBytes(kTestStack) + ToBytes<uint32_t>(0x08000004), false},
        {"data", "", false},
        {"lumen.txt", ": see page 7\n", false},
        {"Driver.app/Contents/data", MakeStm32Image(8), false},
    };
    for (auto const& [name, content, is_image] : rows) {
        BundleFolder bundle;
        bundle.Write(u"Resources/"_s + QLatin1StringView(name), content);
        auto const finding = QByteArray("warning: 'Contents/Resources/") + name +
                             "' looks like a firmware image, but firmware_filename does not";
        EXPECT_TRUE(is_image ? FindsOnly(bundle, finding.constData()) : FindsNothing(bundle))
            << name << ": " << content.left(8).toHex(' ').constData();
    }
}

TEST(ShippedFolder, MayHaveImagesThatTheConfigurationNamesThroughALink)
{
    BundleFolder bundle;
    bundle.Write(u"Resources/images/one.bin"_s, MakeStm32Image(1024));
    bundle.Delete(u"Resources/firmware.bin"_s);
    ASSERT_TRUE(QFile::link(u"images/one.bin"_s, bundle.Path(u"Resources/firmware.bin"_s)));
    EXPECT_TRUE(FindsNothing(bundle));
}

TEST(ShippedFolder, IsAllThatIsShippedAndNoMore)
{
    BundleFolder bundle;
    bundle.Write(u"../.git/config"_s, "content");
    bundle.Write(u"MacOS/program.bak"_s, "content");
    EXPECT_TRUE(Finds(bundle, "warning: '.git' belongs to version control;"));
    EXPECT_TRUE(Finds(bundle, "warning: 'Contents/MacOS/program.bak' is a backup or"));
    auto const expected = QStringList{
        u"warning: 'MacOS/program.bak' is a backup or a temporary file, judging by its name; "
        "remove it from the bundle."_s};
    EXPECT_EQ(GetFindings(bundle.Path()), expected);
    EXPECT_EQ(GetFindings(bundle.Path(u"Resources"_s)), expected);
    // A folder Resources among a vendor's sources.
    ASSERT_TRUE(QDir(bundle.Root()).rename(u"Contents"_s, u"product"_s));
    EXPECT_EQ(GetFindings(bundle.Root() + u"/product"_s), QStringList());
    QDir().rename(bundle.Root() + u"/product"_s, bundle.Root() + u"/Contents"_s);
}

TEST(ShippedFolder, IsSearchedWithoutFollowingLinks)
{
    BundleFolder bundle;
    ASSERT_TRUE(QFile::link(u"."_s, bundle.Path(u"Resources/loop"_s)));
    ASSERT_TRUE(QFile::link(u"/"_s, bundle.Path(u"Resources/everything"_s)));
    EXPECT_TRUE(FindsNothing(bundle));
}
