#pragma once

#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/log_recorder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

// The session on the switch simulator, unpaced, over a console folder of its own, with a second
// folder for what it downloads. The tests write the console's files before they open.
class SessionOnSimulator : public ::testing::Test {
protected:
    static constexpr quint32 sdCard = 1;

    void SetUp() override {
        ASSERT_TRUE(console.isValid() && downloads.isValid());
        transport = makeTransport(false);
    }
    // Answers GetObjectPropList from the next open on.
    void answerPropertyLists() { transport = makeTransport(true); }
    std::shared_ptr<MTPDeviceSession> open() {
        return MTPDeviceSession::open(
            transport, QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1048576, .uptime = {}, .logObserver = log.observer()});
    }
    QString onConsole(const QString& relative) const { return console.filePath(relative); }
    QString local(const QString& relative) const { return downloads.filePath(relative); }
    MTPObject find(MTPDeviceSession& session, const QString& name, quint32 parent = mtp::rootParent) {
        for (const MTPObject& object : session.list(sdCard, parent))
            if (object.name == name)
                return object;
        ADD_FAILURE() << "no " << name.toStdString();
        return {};
    }

    QTemporaryDir console;
    QTemporaryDir downloads;
    std::shared_ptr<LocalSwitchMTPTransport> transport;
    LogRecorder log;

private:
    std::shared_ptr<LocalSwitchMTPTransport> makeTransport(bool answersObjectPropertyLists) const {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        options.answersObjectPropertyLists = answersObjectPropertyLists;
        return std::make_shared<LocalSwitchMTPTransport>(console.path(), false,
                                                         LocalSwitchMTPTransport::Environment{}, options);
    }
};

} // namespace kestrune::testing
