#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "CardRegister.h"
#include "RegisterTexts.h"

class QStandardItemModel;
class Ui_TRegisterDialog;

namespace velmora {

class OperatorMessages;

// Where the export's save dialog starts: the user's documents folder, or the home folder when
// there is no documents folder.
QString SuggestedExportPath();

// Where to save the export, and in which form; an empty path cancels it.
struct ExportChoice {
    QString path;
    CsvForm form = CsvForm::Spreadsheet;
};

// The register of issued cards in a table, filtered by date range, card type and outcome, and the
// filtered rows exported to a CSV file for a spreadsheet or the access-control software.
class TRegisterDialog : public QDialog {
    Q_OBJECT

  public:
    // Asks where to save the export and in which form.
    using FileChooser = std::function<ExportChoice(QWidget* parent)>;

    // Shows the whole register, every type and outcome; nothing is read before Refresh.
    TRegisterDialog(CardRegister& cardRegister, OperatorMessages& messages,
                    QWidget* parent = nullptr, FileChooser chooseFile = {});
    ~TRegisterDialog() override;

    RegisterFilter Filter() const;
    // Reads the rows that pass the filter into the table. Throws velmora::Error.
    void Refresh();
    const std::vector<RegisterRow>& ShownRows() const { return rows_; }
    // Writes the rows the table shows to `path` as CSV. Throws velmora::Error.
    void ExportTo(const QString& path, CsvForm form);

    void btnExportClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FitWidthToColumns();
    void Guarded(const std::function<void()>& body) noexcept;

    CardRegister& cardRegister_;
    OperatorMessages& messages_;
    FileChooser chooseFile_;
    std::vector<RegisterRow> rows_;
    std::unique_ptr<Ui_TRegisterDialog> ui_;
    QStandardItemModel* model_ = nullptr;
};

}  // namespace velmora
