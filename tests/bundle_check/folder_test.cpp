// What is reported about files that do not belong into a folder that is shipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/bundle_check/bundle_folder.h"
#include "tests/bundle_check/test_images.h"

using namespace Qt::StringLiterals;

TEST(ShippedFolder, HasNoKeysAndNothingThatWasLeftOver)
{
    constexpr char kKey[] =
        "is, by its name, a key or a certificate, and everyone who has the bundle";
    constexpr char kBackup[] = "is, by its name, a backup or a temporary file;";
    constexpr char kGit[] = "belongs to version control;";
    constexpr char kManager[] = "was left by a file manager or an archive program;";
    constexpr char kBuild[] = "is left over from a build;";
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
        {".svn/entries", kGit},
        {"config.ini~", kBackup},
        {"config.ini.bak", kBackup},
        {"config.orig", kBackup},
        {".config.ini.swp", kBackup},
        {"#config.ini#", kBackup},
        {"Copy of config.ini", kBackup},
        {".DS_Store", kManager},
        {"Thumbs.db", kManager},
        {"firmware.map", kBuild},
        {"old firmware.bin", kUnused},
        {"firmware.hex", kUnused},
        {"firmware.ELF", kUnused},
        {"images/firmware.bin", kUnused},
        {"README.txt", ""},
        {"keyboard.txt", ""},
        {"Driver.app/Contents/table.bin", ""},
    };
    for (auto const& [name, text] : rows) {
        SCOPED_TRACE(name);
        BundleFolder bundle;
        auto const path = QString::fromLatin1(name);
        bundle.Write(u"Resources/"_s + path, "content");
        bool const is_folder_of_git = path.startsWith(u".git/"_s) || path.startsWith(u".svn/"_s);
        auto const reported = is_folder_of_git ? path.section(u'/', 0, 0) : path;
        auto const finding = u"warning: 'Contents/Resources/%1' "_s.arg(reported).toUtf8() + text;
        EXPECT_TRUE(*text == '\0' ? FindsNothing(bundle) : FindsOnly(bundle, finding.constData()));
    }
}

TEST(ShippedFolder, HasNoFileWithAPrivateKeyWhateverItsName)
{
    for (auto const* key :
         {"-----BEGIN PRIVATE KEY-----\nMC4C", "\n-----BEGIN RSA PRIVATE KEY-----",
          "-----BEGIN OPENSSH PRIVATE KEY-----\n"}) {
        BundleFolder bundle;
        bundle.Write(u"MacOS/notes"_s, key);
        EXPECT_TRUE(FindsOnly(bundle,
                              "warning: 'Contents/MacOS/notes' contains a private key, and "
                              "everyone who has the bundle can read it; remove it"));
    }
    BundleFolder bundle;
    bundle.Write(u"MacOS/notes"_s, "-----BEGIN CERTIFICATE-----\n");
    EXPECT_TRUE(FindsNothing(bundle));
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
    EXPECT_TRUE(Finds(bundle, "warning: 'Contents/MacOS/program.bak' is, by its name, a backup"));
    auto const expected = QStringList{
        u"warning: 'MacOS/program.bak' is, by its name, a backup or a temporary file; "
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
