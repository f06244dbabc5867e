#pragma once
// A read-only store of keys and named values in the registry's shape: the file-association
// lookup reads through it, an in-memory store serves the tests, and desktopassoc.h presents the
// Linux desktop's associations through it.

#include <QHash>
#include <QString>
#include <stdexcept>

namespace sifterra {

enum class TRegistryRoot { ClassesRoot, CurrentUser };

// A value that exists but is not text. The lookup does not catch it.
class ERegistryReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Key paths are separated by "\", a leading "\" is ignored, and letter case does not matter.
// A value name that is empty is the key's default value.
class TRegistryStore {
public:
    virtual ~TRegistryStore() = default;
    virtual bool KeyExists(TRegistryRoot root, const QString& path) const = 0;
    // The key exists and may be read.
    virtual bool CanOpenKey(TRegistryRoot root, const QString& path) const = 0;
    // Empty when the key cannot be opened or has no such value; the text as stored, not
    // expanded. Throws ERegistryReadError for a value that is not text.
    virtual QString ReadText(TRegistryRoot root, const QString& path,
                             const QString& name) const = 0;
};

// Keys exist with all their parents once anything is put under them.
class TMemoryRegistryStore final : public TRegistryStore {
public:
    void AddKey(TRegistryRoot root, const QString& path);
    void SetText(TRegistryRoot root, const QString& path, const QString& name,
                 const QString& value);
    // A value of another type, such as a number: reading it fails.
    void SetNonText(TRegistryRoot root, const QString& path, const QString& name);
    // The key exists but refuses to be opened.
    void DenyAccess(TRegistryRoot root, const QString& path);

    bool KeyExists(TRegistryRoot root, const QString& path) const override;
    bool CanOpenKey(TRegistryRoot root, const QString& path) const override;
    QString ReadText(TRegistryRoot root, const QString& path, const QString& name) const override;

private:
    struct TValue {
        QString Text;
        bool IsText = true;
    };
    struct TKey {
        bool Denied = false;
        QHash<QString, TValue> Values;  // by case-folded name
    };
    TKey& Key(TRegistryRoot root, const QString& path);
    const TKey* FindKey(TRegistryRoot root, const QString& path) const;
    QHash<QString, TKey> FKeys;  // by root and case-folded path
};

}  // namespace sifterra
