#pragma once
// Carries one job's results, or one message line, from a worker to the main thread.

#include "engine/sync.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace sifterra {

using TOnWriteResults =
    std::function<void(QString& Source, QStringList& Fol, QStringList& Fil, QStringList& Md5)>;
using TOnWriteMessage = std::function<void(const QString& Msg)>;

// Holds the handlers a hand-off delivers to; the coordinator implements it. A handler that is
// empty at delivery time is skipped.
class THandoffTarget {
public:
    TOnWriteResults DoWriteResults;
    TOnWriteMessage DoWriteMessage;
};

class TWriteResultsUI : public TIdSync {
public:
    explicit TWriteResultsUI(THandoffTarget* target) : FTarget(target) {}
    void Deliver() override;

    QString FSource;
    QStringList FFol;
    QStringList FFil;
    QStringList FMd5;

private:
    THandoffTarget* FTarget;
};

class TWriteMessageUI : public TIdSync {
public:
    explicit TWriteMessageUI(THandoffTarget* target) : FTarget(target) {}
    void Deliver() override;

    QString FMsg;

private:
    THandoffTarget* FTarget;
};

}  // namespace sifterra
