/*
 * Checks the about dialog through its child widgets, found by object name, and the pictures that
 * belong to the program. Each dialog is created with a parent on the stack, which deletes it when
 * the test ends unless it has deleted itself before. The tests of size and closing show a real
 * window and wait until it is exposed; the picture test needs no dialog and reads the images
 * directly.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "ui/about_dialog.h"

class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void versionLineCarriesBuildDate_data();
    void versionLineCarriesBuildDate();
    void showsMakerAndProduct();
    void keepsItsSizeOnceShown();
    void closeButtonDeletesTheDialog();
    void picturesAreDrawnToSize();
};

void TestAboutDialog::versionLineCarriesBuildDate_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("line");

    // The version differs between the rows and the date does not, so the date has to come from the
    // dialog and not from the version.
    QTest::newRow("released version") << "2.0.0"
                                      << "2.0.0 (от 09.02.2016)";
    QTest::newRow("another version") << "2.1.15"
                                     << "2.1.15 (от 09.02.2016)";
}

void TestAboutDialog::versionLineCarriesBuildDate() {
    QFETCH(QString, version);
    QFETCH(QString, line);

    // Set before the dialog is made, since the label is read right after construction. The value
    // is global to the application and stays set for the tests that follow.
    QCoreApplication::setApplicationVersion(version);
    QWidget parent;
    auto* dialog = new AboutDialog(&parent);
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("version_"));
    // A failed QVERIFY leaves the test function, so the lines below never use a null label.
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), line);
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto* caption = dialog->findChild<QLabel*>(QStringLiteral("label_2"));
    QVERIFY(caption != nullptr);
    QCOMPARE(caption->text(), QStringLiteral("Версия программы:"));
}

void TestAboutDialog::showsMakerAndProduct() {
    QWidget parent;
    auto* dialog = new AboutDialog(&parent);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("О программе"));
    QVERIFY(dialog->isModal());
    // With this attribute closing also deletes the dialog, which closeButtonDeletesTheDialog
    // checks in action.
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->parentWidget(), &parent);

    auto* label = dialog->findChild<QLabel*>(QStringLiteral("label"));
    QVERIFY(label != nullptr);
    // The markup checked below shows as a picture and a link only if the label treats its text as
    // rich text.
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->openExternalLinks());
    QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    const QString text = label->text();
    QVERIFY(text.contains(QStringLiteral("src=\":/kordis-logo.png\"")));
    QVERIFY(text.contains(QStringLiteral("ООО Кордис")));
    QVERIFY(text.contains(QStringLiteral("href=\"https://kordis.example\"")));
    QVERIFY(text.contains(QStringLiteral(">https://kordis.example<")));
    QVERIFY(text.contains(
        QStringLiteral("Программа управления многоканальным демодулятором ЗЕНТАР-4")));

    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons != nullptr);
    // Compares the whole set, so an additional standard button fails the test too.
    QCOMPARE(buttons->standardButtons(),
             QDialogButtonBox::StandardButtons(QDialogButtonBox::Close));
}

void TestAboutDialog::keepsItsSizeOnceShown() {
    QWidget parent;
    auto* dialog = new AboutDialog(&parent);
    // These numbers hold before the dialog is shown; from then on the test goes by the size it
    // measures.
    QCOMPARE(dialog->size(), QSize(355, 178));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QSize shown = dialog->size();
    // Equal minimum and maximum leave the window no room, so the resize by 100 pixels each way
    // must end at the same size.
    QCOMPARE(dialog->minimumSize(), shown);
    QCOMPARE(dialog->maximumSize(), shown);
    dialog->resize(shown + QSize(100, 100));
    QCOMPARE(dialog->size(), shown);
}

void TestAboutDialog::closeButtonDeletesTheDialog() {
    QWidget parent;
    // QPointer becomes null when the dialog is deleted, so the end of the test can look at it
    // without touching freed memory.
    QPointer<AboutDialog> dialog = new AboutDialog(&parent);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    // A spy that failed to connect would count 0 forever; this tells that apart from a signal that
    // did not come.
    QVERIFY(rejected.isValid());
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    // Close has the reject role in a button box, so the click arrives as rejected.
    QCOMPARE(rejected.count(), 1);
    // The deletion waits for the event loop, so the check is repeated while events are processed.
    QTRY_VERIFY(dialog.isNull());
}

void TestAboutDialog::picturesAreDrawnToSize() {
    const QImage logo(QStringLiteral(":/kordis-logo.png"));
    QCOMPARE(logo.size(), QSize(255, 57));
    QVERIFY(logo.hasAlphaChannel());
    // A fully transparent corner shows that the alpha channel is really used and not merely
    // present.
    QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);

    const QImage icon(QStringLiteral(":/zentar4.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.width(), icon.height());
    QVERIFY(icon.hasAlphaChannel());

    // ZENTAR_TEST_DATA has to be a string literal, as it is joined to the rest of the path at
    // compile time.
    QImageReader reader(QStringLiteral(ZENTAR_TEST_DATA "/../../resources/zentar4.ico"));
    QCOMPARE(reader.imageCount(), 4);
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // The icon file holds several images, and each has to be selected before it is read.
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sides << image.width();
    }
    // The order counts as well: the same four sides in another order would fail.
    QCOMPARE(sides, QList<int>({16, 32, 48, 256}));
}

QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
