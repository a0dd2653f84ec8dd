#pragma once

#include "RDBaseDialog.h"
#include "RDDevice.h"
#include "RDDeviceListReader.h"

#include <QStringList>
#include <QVector>

class QPushButton;
class QTableWidget;
class RDLabel;

// Reads new devices from text files, one "name;number;password" a line
// (RDDeviceListReader says which lines are taken), and shows them in a table
// before they are taken. Stores nothing.
class RDDeviceImportDialog : public RDBaseDialog
{
    Q_OBJECT
public:
    static const int kMaxLines = RDDeviceListReader::kMaxLines;
    static const int kMaxLineBytes = RDDeviceListReader::kMaxLineBytes;

    explicit RDDeviceImportDialog(QWidget *parent = nullptr);
    ~RDDeviceImportDialog() override;

    QVector<RDDevice> devices() const { return m_reader.devices(); }
    // "line n: reason" for each refused line of the files read, in order.
    QStringList refusedLines() const { return m_reader.refusedLines(); }
    QTableWidget *table() const { return m_table; }
    QPushButton *selectButton() const { return m_selectButton; }
    QPushButton *uploadButton() const { return m_uploadButton; }

    // Appends the devices of one file; false (and a message) when it
    // cannot be opened.
    bool readFile(const QString &path);

    void languageChanged() override;

protected:
    void relayoutContents(int width, int height) override;

private:
    void onSelectFile();
    void fillTable();

    RDLabel *m_hint;
    QPushButton *m_selectButton;
    QPushButton *m_uploadButton;
    QTableWidget *m_table;
    RDDeviceListReader m_reader;
};
