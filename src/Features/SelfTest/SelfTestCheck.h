#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <functional>

// A check found something wrong and says what.
struct SelfTestFailure
{
    QString message;
};

// A check does not apply, or cannot run, in the present setting.
struct SelfTestSkip
{
    QString reason;
};

// How a check's run failed: its own verdict, or an error of a service it called, passed on unchanged.
struct SelfTestError
{
    enum class Kind { failure, skip, error };

    SelfTestError(SelfTestFailure failure)
        : kind(Kind::failure)
        , text(std::move(failure.message))
    {
    }
    SelfTestError(SelfTestSkip skip)
        : kind(Kind::skip)
        , text(std::move(skip.reason))
    {
    }
    SelfTestError(Error error)
        : kind(Kind::error)
        , text(std::move(error.message))
    {
    }

    Kind kind;
    QString text;
};

// The detail of a passing check, or why it did not pass.
using SelfTestOutcome = Result<QString, SelfTestError>;

// One check of the self-test. `run` may be called from any thread and blocks until the check ends.
struct SelfTestCheck
{
    QString group;
    QString name;
    std::function<SelfTestOutcome()> run;
};
