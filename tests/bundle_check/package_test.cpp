// The rules for a bundle that is packed, for customers or for benches.
#include <QFile>
#include <functional>

#include "bundle_check/bundle_checker.h"
#include "tests/bundle_check/bundle_folder.h"
#include "tests/bundle_check/test_images.h"

using namespace Qt::StringLiterals;

namespace bundle_check {
namespace {

// The texts of the errors about these rules.
QStringList GetErrors(BundleFolder const& bundle, PackageRules const& rules)
{
    QStringList errors;
    for (auto const& finding : CheckBundle(bundle.Root(), rules).findings.Sorted()) {
        if (finding.severity == Severity::Error) {
            errors.append(finding.place.key + u": "_s + finding.text);
        }
    }
    return errors;
}

TEST(PackageRules, RefuseAllButCustomersFirmwareInAPackageForCustomers)
{
    BundleFolder bundle;
    struct {
        char const* target;
        bool refused;
    } const rows[] = {{"customer", false}, {"CUSTOMER", false}, {"service", true},
                      {"costumer", true},  {"beta", true},      {"", true}};
    for (auto const& [target, refused] : rows) {
        bundle.Set("fw_target_type", target);
        auto const expected =
            u"fw_target_type: %1 is not firmware for customers; set fw_target_type to customer, or "
            "make a package for benches (make_product_package --bench)."_s.arg(
                *target == '\0' ? u"An empty value"_s : u"'%1'"_s.arg(QLatin1StringView(target)));
        EXPECT_EQ(GetErrors(bundle, {.for_customers = true, .version = {}}).contains(expected),
                  refused)
            << target;
        EXPECT_FALSE(GetErrors(bundle, {}).contains(expected)) << target;
    }
    bundle.Remove("fw_target_type");
    EXPECT_FALSE(GetErrors(bundle, {.for_customers = true, .version = {}}).isEmpty());
}

TEST(PackageRules, RefuseInEveryPackageWhatWorksOnlyOnTheVendorsComputerOrIsSecret)
{
    auto const key = [](char const* name) {
        return [name](BundleFolder& bundle) {
            bundle.Write(u"Resources/"_s + QLatin1StringView(name),
                         "-----BEGIN PRIVATE KEY-----\n");
        };
    };
    auto const link = [](BundleFolder& bundle, QString const& path) {
        auto const target = bundle.Root() + u"/outside"_s;
        ASSERT_TRUE(QFile::rename(bundle.Path(path), target));
        ASSERT_TRUE(QFile::link(target, bundle.Path(path)));
    };
    constexpr char16_t kKey[] = u"everyone who has the bundle can read it";
    constexpr char16_t kLink[] = u"a symbolic link out of the bundle";
    struct {
        std::function<void(BundleFolder&)> change;
        char16_t const* error;
    } const rows[] = {
        {key("signing.pem"), kKey},
        {key("notes.txt"), kKey},
        {[](BundleFolder& bundle) { bundle.Delete(u"Resources/Sans-Bold.otf"_s); },
         u"The style Bold of the family 'Kelvane Sans' is in no"},
        {[&](BundleFolder& bundle) { link(bundle, u"Resources/firmware.bin"_s); }, kLink},
        {[&](BundleFolder& bundle) { link(bundle, u"Resources/background.png"_s); }, kLink},
        {[&](BundleFolder& bundle) {
             bundle.Write(u"firmware.bin"_s, MakeStm32Image(1024));
             bundle.Set("firmware_filename", "../firmware.bin");
         },
         u"is outside the Resources folder"},
    };
    for (auto const& [change, error] : rows) {
        auto const text = QString::fromUtf16(error);
        BundleFolder bundle;
        change(bundle);
        for (auto const& rules : {PackageRules{.for_customers = true, .version = {}},
                                  PackageRules{.for_customers = false, .version = u"1.0"_s}}) {
            EXPECT_EQ(GetErrors(bundle, rules).filter(text).size(), 1)
                << text.toStdString() << " for customers: " << rules.for_customers;
        }
        EXPECT_TRUE(GetErrors(bundle, {}).isEmpty()) << text.toStdString();
    }
}

TEST(PackageRules, RefuseAPackageWithAnotherVersionThanTheFirmwares)
{
    BundleFolder bundle;
    struct {
        char const* shown;
        char const* package;
        bool refused;
    } const rows[] = {
        {"2.4.0", "2.4.0", false},   {"2.4", "2.4.0", false},   {"v2.4.0 beta", "2.4.0", false},
        {"2.4.0", "2.4.0.1", false}, {"2.4.0", "2.4.1", true},  {"2.4.1", "2.4", true},
        {"2.4.0", "24.0", true},     {"2026.11.21", "3", true}, {"A7", "7.0.0", false},
        {"A7", "8", true},           {"next", "1.0.0", false},  {"2.4.0", "", false},
    };
    for (auto const& [shown, package, refused] : rows) {
        bundle.Set("fw_version", shown);
        auto const expected =
            u"fw_version: '%1' is not the version of the package, '%2'; change FW_PRODUCT_VERSION "
            "in product.cmake so that it begins with the firmware's version."_s.arg(
                QLatin1StringView(shown), QLatin1StringView(package));
        auto const version = QString::fromLatin1(package);
        auto const errors = GetErrors(bundle, {.for_customers = false, .version = version});
        EXPECT_EQ(errors.filter(u"the version of the package"_s),
                  refused ? QStringList{expected} : QStringList())
            << shown << " as " << package;
    }
}

}  // namespace
}  // namespace bundle_check
