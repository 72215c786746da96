// The rules for a bundle that is packed, for customers or for benches.
#include "bundle_check/bundle_checker.h"
#include "tests/bundle_check/bundle_folder.h"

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

TEST(PackageRules, RefuseKeysInAPackageForCustomers)
{
    for (auto const* const name : {"signing.pem", "notes.txt"}) {
        BundleFolder bundle;
        bundle.Write(u"Resources/"_s + QLatin1StringView(name), "-----BEGIN PRIVATE KEY-----\n");
        EXPECT_EQ(GetErrors(bundle, {.for_customers = true, .version = {}})
                      .filter(u"everyone who has the bundle can read it"_s)
                      .size(),
                  1)
            << name;
        EXPECT_TRUE(GetErrors(bundle, {}).isEmpty()) << name;
    }
}

TEST(PackageRules, RefuseAPackageForCustomersWithoutTheWindowsFonts)
{
    BundleFolder bundle;
    bundle.Delete(u"Resources/Sans-Bold.otf"_s);
    for (bool const for_customers : {true, false}) {
        auto const errors = GetErrors(bundle, {.for_customers = for_customers, .version = {}});
        EXPECT_EQ(errors.filter(u"The style Bold of the family 'Kelvane Sans' is in no"_s).size(),
                  for_customers ? 1 : 0);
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
