/*
 * Keeps a tree of keys in one flat hash, where only the path text ties a child to its parent.
 * Writers go through Key, which makes whatever is missing; readers go through FindKey, which makes
 * nothing and yields null for an unknown key. Both build the hash key with MapKey, so a path is
 * found again whatever its letter case or leading backslashes.
 */
#include "platform/registrystore.h"

namespace sifterra {

namespace {

// One map for both roots: the root's number leads the folded path.
QString MapKey(TRegistryRoot root, const QString& path)
{
    qsizetype start = 0;
    while (start < path.size() && path[start] == QLatin1Char('\\'))
        ++start;
    // "\Software\Classes" under CurrentUser gives "1:software\classes".
    return QString::number(int(root)) + QLatin1Char(':') + path.mid(start).toCaseFolded();
}

}  // namespace

TMemoryRegistryStore::TKey& TMemoryRegistryStore::Key(TRegistryRoot root, const QString& path)
{
    const QString key = MapKey(root, path);
    // Each backslash ends one ancestor: "1:a\b\c" makes "1:a", then "1:a\b".
    for (qsizetype slash = key.indexOf(QLatin1Char('\\')); slash >= 0;
         slash = key.indexOf(QLatin1Char('\\'), slash + 1))
        FKeys[key.left(slash)];  // parents exist too
    // Looked up last, because a later insertion can move the entries and leave the reference
    // dangling.
    return FKeys[key];
}

const TMemoryRegistryStore::TKey* TMemoryRegistryStore::FindKey(TRegistryRoot root,
                                                                const QString& path) const
{
    const auto found = FKeys.constFind(MapKey(root, path));
    return found == FKeys.constEnd() ? nullptr : &found.value();
}

void TMemoryRegistryStore::AddKey(TRegistryRoot root, const QString& path) { Key(root, path); }

void TMemoryRegistryStore::SetText(TRegistryRoot root, const QString& path, const QString& name,
                                   const QString& value)
{
    Key(root, path).Values[name.toCaseFolded()] = TValue{value, true};
}

void TMemoryRegistryStore::SetNonText(TRegistryRoot root, const QString& path, const QString& name)
{
    Key(root, path).Values[name.toCaseFolded()] = TValue{QString(), false};
}

void TMemoryRegistryStore::DenyAccess(TRegistryRoot root, const QString& path)
{
    // Denial is not inherited: keys below this one still open.
    Key(root, path).Denied = true;
}

bool TMemoryRegistryStore::KeyExists(TRegistryRoot root, const QString& path) const
{
    return FindKey(root, path) != nullptr;
}

bool TMemoryRegistryStore::CanOpenKey(TRegistryRoot root, const QString& path) const
{
    const TKey* key = FindKey(root, path);
    return key && !key->Denied;
}

QString TMemoryRegistryStore::ReadText(TRegistryRoot root, const QString& path,
                                       const QString& name) const
{
    const TKey* key = FindKey(root, path);
    if (!key || key->Denied)
        return QString();
    const auto value = key->Values.constFind(name.toCaseFolded());
    if (value == key->Values.constEnd())
        return QString();
    // Thrown, so that a wrong type is not taken for a missing value, which reads as empty.
    if (!value->IsText)
        throw ERegistryReadError("registry value is not text: " + path.toStdString() + '\\' +
                                 name.toStdString());
    return value->Text;
}

}  // namespace sifterra
