/*
 * Checks the text that describes a machine, its encoded form and the contact address that carries
 * it. MachineText joins a stored prefix, the serial, two fixed fields and the computer name;
 * GetMachineString encodes that text so that DecodeText gives it back, and ContactAddress ends its
 * query with the result. Tests pass their own facts where the outcome must be fixed, and read the
 * system's where only agreement matters.
 */
#include "platform/machinefacts.h"
#include "web/cc.h"
#include "web/machinetext.h"
#include "web/storedtexts.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace sifterra;

TEST(MachineText, SerialIsEightUpperCaseHexDigits)
{
    EXPECT_EQ(FormatVolumeSerial(0x00ab12cdu), QStringLiteral("00AB12CD"));
    EXPECT_EQ(FormatVolumeSerial(0xffffffffu), QStringLiteral("FFFFFFFF"));
    // A missing serial gives the same text as serial 0, so the two cannot be told apart
    // afterwards.
    EXPECT_EQ(FormatVolumeSerial(std::nullopt), QStringLiteral("00000000"));
    // The temporary folder's volume.
    EXPECT_EQ(GetVolumeSerialText(), FormatVolumeSerial(VolumeSerialNumber(QDir::tempPath())));
}

TEST(MachineText, FiveFieldsInOrderEachFollowedByABar)
{
    const QByteArray prefix = DecodeText(StoredMachineTextPrefix);
    struct Case {
        std::optional<QString> name;
        QByteArray lastField;
    };
    const Case cases[] = {
        {QStringLiteral("desk-01"), "desk-01"},
        {QString::fromUtf8("büro"), "b\xc3\xbcro"},  // 8-bit text in UTF-8
        {std::nullopt, "<noname>"},
    };
    for (const Case& c : cases) {
        const QByteArray text = MachineText({QStringLiteral("0012ABCD"), c.name});
        EXPECT_EQ(text, prefix + "|0012ABCD|0|022000|" + c.lastField + "|");
        // Splitting gives six parts for five fields, the last one empty, because a bar follows the
        // final field too.
        EXPECT_EQ(text.split('|'),
                  QByteArrayList({prefix, "0012ABCD", "0", "022000", c.lastField, ""}));
    }
}

TEST(MachineText, FourteenCharacterNameIsCarriedWholeFifteenIsNot)
{
    const QString fourteen(14, QLatin1Char('a')), fifteen(15, QLatin1Char('a'));
    EXPECT_TRUE(MachineText({QStringLiteral("00000000"), FitComputerName(fourteen)})
                    .endsWith("|" + fourteen.toLatin1() + "|"));
    EXPECT_TRUE(
        MachineText({QStringLiteral("00000000"), FitComputerName(fifteen)}).endsWith("|<noname>|"));
}

TEST(MachineText, MachineStringIsTheEncodedTextOfThisComputer)
{
    const TMachineFacts facts{QStringLiteral("89ABCDEF"), QStringLiteral("host")};
    EXPECT_EQ(DecodeText(GetMachineString(facts)), MachineText(facts));
    // Both sides read the system separately, so this holds as long as its name and serial do not
    // change in between.
    EXPECT_EQ(DecodeText(GetMachineString()), MachineText(ReadMachineFacts()));
    EXPECT_EQ(ReadMachineFacts().ComputerName, ComputerName());
}

TEST(MachineText, ContactAddressJoinsItsPiecesInOrderUnescaped)
{
    const QByteArray machine = GetMachineString({QStringLiteral("0000BEEF"), QStringLiteral("pc")});
    const QString expected =
        DecodeStoredText(StoredContactPageAddress) + "?" +
        DecodeStoredText(StoredFirstQueryPrefix) + QLatin1String(StoredDonationName) + "&" +
        DecodeStoredText(StoredSecondQueryPrefix) + QString::fromLatin1(machine);
    EXPECT_EQ(ContactAddress(machine), expected);
    // The characters +, / and = go into the query as they are, without percent encoding.
    EXPECT_EQ(ContactAddress("x+/y="),
              QStringLiteral("https://sifterra.example/contact/?app=nVM1G+N/f1E=&info=x+/y="));
}
