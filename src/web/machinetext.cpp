/*
 * Composes the machine text from a volume serial and a computer name, and the contact address
 * around its encoded form. ReadMachineFacts collects the two values; MachineText and
 * GetMachineString work only from the facts passed to them, and ContactAddress appends whatever
 * machine string it receives.
 */
#include "web/machinetext.h"

#include "platform/machinefacts.h"
#include "platform/text8.h"
#include "web/cc.h"
#include "web/storedtexts.h"

#include <QDir>

namespace sifterra {

QString FormatVolumeSerial(std::optional<uint32_t> serial)
{
    // Padding to eight digits keeps the field's width fixed: 0x1A2B becomes "00001A2B".
    return QStringLiteral("%1").arg(serial.value_or(0), 8, 16, QLatin1Char('0')).toUpper();
}

QString GetVolumeSerialText() { return FormatVolumeSerial(VolumeSerialNumber(QDir::tempPath())); }

TMachineFacts ReadMachineFacts() { return {GetVolumeSerialText(), ComputerName()}; }

QByteArray MachineText(const TMachineFacts& facts)
{
    QByteArray text = DecodeText(StoredMachineTextPrefix);
    text += '|';
    text += EncodeText8(facts.VolumeSerialText);
    text += "|0|";
    text += kBuildText;
    // A name that is present but empty gives "||"; only an absent one gives "<noname>".
    if (facts.ComputerName)
        text += '|' + EncodeText8(*facts.ComputerName) + '|';
    else
        text += "|<noname>|";
    return text;
}

QByteArray GetMachineString(const TMachineFacts& facts) { return EncodeText(MachineText(facts)); }

QByteArray GetMachineString() { return GetMachineString(ReadMachineFacts()); }

QString ContactAddress(const QByteArray& machineString)
{
    // The product's name goes as stored, still encoded.
    const QByteArray query = DecodeText(StoredFirstQueryPrefix) + StoredDonationName + '&' +
                             DecodeText(StoredSecondQueryPrefix) + machineString;
    return DecodeStoredText(StoredContactPageAddress) + QLatin1Char('?') + DecodeText8(query);
}

}  // namespace sifterra
