/*
 * Checks the computer name, the host name and the volume serial against the running system, and
 * the length rule for computer names against fixed cases.
 */
#include "platform/machinefacts.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace sifterra;

TEST(MachineFacts, ComputerNameFitsWithItsTerminatorOrNotAtAll)
{
    struct Case {
        std::optional<QString> name;
        bool fits;
    };
    // Fourteen characters pass unchanged and fifteen give no name at all, not a shortened one. An
    // empty name still counts as a name, unlike nullopt.
    const Case cases[] = {
        {QString(), true},
        {QString(14, QLatin1Char('n')), true},
        {QString(15, QLatin1Char('n')), false},
        {QString(40, QLatin1Char('n')), false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::optional<QString> got = FitComputerName(c.name);
        ASSERT_EQ(got.has_value(), c.fits) << (c.name ? c.name->size() : -1);
        if (c.fits) {
            EXPECT_EQ(*got, *c.name);
        }
    }
}

TEST(MachineFacts, HostNameIsTheSystemsName)
{
    char name[256] = {};
    // One byte less than the array is offered, so the zero at its end survives even a name that
    // fills the rest.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::optional<QString> host = HostName();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->toStdString(), name);
    EXPECT_EQ(ComputerName(), FitComputerName(host));
}

TEST(MachineFacts, VolumeSerialIsTheSameAcrossOneVolumeAndMissingForNoPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const std::optional<uint32_t> serial = VolumeSerialNumber(dir.path());
    ASSERT_TRUE(serial);
    // A sub-folder lies on the same volume as its parent here, so both must give the same serial.
    EXPECT_EQ(VolumeSerialNumber(dir.path() + QStringLiteral("/sub")), serial);
    EXPECT_FALSE(VolumeSerialNumber(dir.path() + QStringLiteral("/missing")));
    EXPECT_FALSE(VolumeSerialNumber(QString()));
}
