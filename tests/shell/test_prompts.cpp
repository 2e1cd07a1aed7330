/*
 * Checks the real Qt prompts. Each question offers Yes and No buttons labelled in Portuguese, the
 * plain question uses the question icon and the warning question the warning icon, and the
 * returned answer follows the button clicked.
 */
#include "shell_fixtures.h"
#include "ui/prompts.h"

#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(Prompts, RealQuestionsAnswerSimOrNaoAndTheOfflineOfferIsAWarning)
{
    QtPrompts real;
    const struct
    {
        bool warning;
        QMessageBox::Icon icon;
        bool yes;
    } cases[] = {
        {false, QMessageBox::Question, true},
        {true, QMessageBox::Warning, true},
        {true, QMessageBox::Warning, false},
    };
    for (const auto &c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        // onNextModal hands over the next modal widget. The handler records the box's icon and
        // button texts, then clicks the case's button so that the blocking call returns.
        test::onNextModal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return;
            icon = box->icon();
            buttons << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
            box->button(c.yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        const bool answer = c.warning ? real.warningQuestion(QStringLiteral("ZORV Field App"), QStringLiteral("?"))
                                      : real.question(QStringLiteral("ZORV Field App"), QStringLiteral("?"));
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Sim"), QStringLiteral("Não")}));
        EXPECT_EQ(answer, c.yes);
    }
}

} // namespace
