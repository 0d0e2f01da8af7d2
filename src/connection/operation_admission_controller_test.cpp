/*
 * Exercises admission in widening settings: with no policy, with a policy whose answer the test
 * switches, and with readySessionPolicy over a DeviceSessionController built on fakes. Each test
 * keeps a token out while it provokes refusals, then checks that current() still holds it.
 * Refusals are read with std::get, which throws when a token came back instead, so a wrong
 * admission fails the test.
 */
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Kind = OperationAdmissionController::Kind;
using Reject = OperationAdmissionController::Reject;
using Token = OperationAdmissionController::Token;

const Kind allKinds[] = {Kind::read, Kind::exportFiles, Kind::mutate};

// EXPECT_TRUE records a failure without stopping the test, so a refusal yields a Token with a null
// QUuid rather than an exception from std::get.
Token admitted(const std::variant<Token, Reject>& outcome) {
    EXPECT_TRUE(std::holds_alternative<Token>(outcome));
    return std::holds_alternative<Token>(outcome) ? std::get<Token>(outcome) : Token{};
}

TEST(OperationAdmission, OneOperationAtATimeAndOnlyItsOwnTokenEndsIt) {
    OperationAdmissionController admission;
    int changes = 0;
    QObject::connect(&admission, &OperationAdmissionController::currentChanged, [&] { ++changes; });

    const Token first = admitted(admission.acquire(Kind::read));
    EXPECT_EQ(admission.current(), first);
    for (Kind kind : allKinds)
        EXPECT_EQ(std::get<Reject>(admission.acquire(kind)), Reject::busy);

    // A foreign token and a stale one leave the running operation alone.
    admission.release(Token{QUuid::createUuid()});
    EXPECT_EQ(admission.current(), first);

    admission.release(first);
    EXPECT_FALSE(admission.current());
    const Token second = admitted(admission.acquire(Kind::mutate));
    EXPECT_NE(second, first);
    admission.release(first);
    EXPECT_EQ(admission.current(), second);
    admission.release(second);
    // This repeat finds no current token and returns before the signal, which keeps the count
    // below at four.
    admission.release(second);
    EXPECT_FALSE(admission.current());
    // Two admissions and two releases; the refusals and the stale releases changed nothing.
    EXPECT_EQ(changes, 4);
}

TEST(OperationAdmission, ThePolicyRefusesBeforeBusyAndChangesNothing) {
    // Empty means admit. The policy captures this variable by reference, so each later assignment
    // changes its answer without a call to setPolicy.
    std::optional<Reject> verdict;
    OperationAdmissionController admission([&](Kind) { return verdict; });
    const Token running = admitted(admission.acquire(Kind::exportFiles));

    // A token is still out, so if acquire checked for busy first, these calls would return busy
    // instead of the policy's verdict.
    for (Reject reject : {Reject::notReady, Reject::denied}) {
        verdict = reject;
        for (Kind kind : allKinds)
            EXPECT_EQ(std::get<Reject>(admission.acquire(kind)), reject);
    }
    EXPECT_EQ(admission.current(), running);
}

TEST(OperationAdmission, TheApplicationPolicyAdmitsOnlyWhileTheSessionIsReady) {
    FakeConnector connector;
    FakeDiscovery discovery;
    ManualClock clock;
    // Held through a pointer so that the controller can be destroyed midway while the admission
    // object lives on.
    auto controller = std::make_unique<DeviceSessionController>(DeviceSessionController::Options{
        .connector = connector.connector(),
        .discovery = discovery.discovery(),
        .automaticConnectionPolicy = [] { return false; },
        .startupRecovery = {},
        .pause = clock.pause(),
    });
    OperationAdmissionController admission(readySessionPolicy(controller.get()));

    for (Kind kind : allKinds)
        EXPECT_EQ(std::get<Reject>(admission.acquire(kind)), Reject::notReady);

    controller->connect(usbDevice(1, QStringLiteral("Switch")), false);
    // ASSERT stops the test here, because the acquire below can succeed only in the ready phase.
    ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase == ConnectionPhase::ready(); }));
    const Token token = admitted(admission.acquire(Kind::read));

    // Not ready wins over busy; the token stays out until its owner returns it.
    controller->disconnect(false);
    EXPECT_EQ(std::get<Reject>(admission.acquire(Kind::read)), Reject::notReady);
    EXPECT_EQ(admission.current(), token);

    controller.reset();
    settle();
    admission.release(token);
    // With the token returned, busy is ruled out, and the refusal comes from the policy finding
    // its QPointer null.
    EXPECT_EQ(std::get<Reject>(admission.acquire(Kind::read)), Reject::notReady);
}

} // namespace
} // namespace kestrune::testing
