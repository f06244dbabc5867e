#pragma once
// The text that the contact link carries about this computer, and the contact address itself.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace sifterra {

// The build number that the About window shows and the machine text carries.
inline constexpr char kBuildText[] = "022000";

struct TMachineFacts {
    QString VolumeSerialText;             // eight upper-case hexadecimal digits
    std::optional<QString> ComputerName;  // nothing when it could not be read or did not fit
};

// Eight upper-case hexadecimal digits with leading zeros; "00000000" when there is no serial.
QString FormatVolumeSerial(std::optional<uint32_t> serial);

// The serial of the volume that holds the temporary folder, formatted as above.
QString GetVolumeSerialText();

// The facts of this computer: the temporary folder's volume and the computer's name.
TMachineFacts ReadMachineFacts();

// The plain machine text: prefix, serial, "0", build and name (or "<noname>"), each followed
// by "|".
QByteArray MachineText(const TMachineFacts& facts);

// The machine text encoded for the contact address.
QByteArray GetMachineString(const TMachineFacts& facts);
QByteArray GetMachineString();

// The contact page with the query that names the product and carries the machine string,
// joined as it is: nothing in it is escaped.
QString ContactAddress(const QByteArray& machineString);

}  // namespace sifterra
