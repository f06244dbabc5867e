#pragma once
// Helpers shared by the tests of the web launcher.

#include "platform/shellexec.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <ostream>
#include <string>

// Failures show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace sifterra::test {

// Environment variables changed for the life of the object and put back afterwards.
class TEnvOverrides {
public:
    TEnvOverrides() = default;
    TEnvOverrides(const TEnvOverrides&) = delete;
    TEnvOverrides& operator=(const TEnvOverrides&) = delete;
    ~TEnvOverrides()
    {
        for (const auto& [name, old] : FSaved) {
            if (old)
                qputenv(name.c_str(), *old);
            else
                qunsetenv(name.c_str());
        }
    }
    // No value: the variable is removed.
    void Set(const char* name, const std::optional<QByteArray>& value)
    {
        if (!FSaved.count(name))
            FSaved[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    std::map<std::string, std::optional<QByteArray>> FSaved;
};

// Records what it is asked to start instead of starting it.
class TRecordingLauncher : public TProgramLauncher {
public:
    bool Succeed = true;
    int Calls = 0;
    QString Program;
    QStringList Arguments;
    bool StartDetached(const QString& program, const QStringList& arguments) override
    {
        ++Calls;
        Program = program;
        Arguments = arguments;
        return Succeed;
    }
};

}  // namespace sifterra::test
