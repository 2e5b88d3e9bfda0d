#pragma once

#include "Result.h"
#include "store/KeywordTreeExport.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPersistentModelIndex>

#include <optional>
#include <utility>

class KeywordTreeFilter;
class KeywordTreeModel;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeView;

// The keyword tree window ("词树"): the tree of one edges file, whole words at the top and each
// phrase under the word it was asked from, with the engine that gave it and the number of
// words below it. It filters, sorts, copies, exports the tree or a branch as text, JSON or
// DOT, and draws a branch with Graphviz's dot (a process of its own, fed the DOT on its
// standard input). While a run writes the file the tree grows, twice a second, keeping what
// the user expanded, selected and scrolled to.
class KeywordTreeWindow : public QMainWindow
{
    Q_OBJECT

public:
    // A picture of a branch of more words than this is refused: its labels would be unreadable.
    static constexpr qint64 maxPictureWords = 500;
    // How often the window reads what the file gained.
    static constexpr int growIntervalMs = 500;

    // A window of its own beside `parent`, which does not keep the program running once
    // `parent` is closed.
    explicit KeywordTreeWindow(QWidget* parent = nullptr);
    ~KeywordTreeWindow() override;

    // Shows the tree of the edges file at `path` (the window's title names it). On a failure
    // the window shows what it showed before.
    Result<void> open(const QString& path);
    const QString& filePath() const { return edgesPath; }

    // Reads the lines the file gained since the last read and shows their words. When the file
    // was cut or replaced (a resume cut it back, a fresh run moved it to its backup), it is
    // read anew; when it cannot be read, the status bar says why, and it is tried again once
    // the file has changed.
    void grow();

    // The selected words, one per line, in the order the view shows them.
    QString selectedPhrases() const;
    // The node of the selected branch (the current row when it is selected, else the first
    // selected one); KeywordTree::none when nothing is selected.
    int selectedNode() const;

    KeywordTreeModel* const model;
    KeywordTreeFilter* const filter;
    QTreeView* const view;
    QLineEdit* const lineEditFilter;
    QComboBox* const comboBoxSort;

    QAction* actionOpen = nullptr;
    QAction* actionCopy = nullptr;
    QAction* actionCopyBranch = nullptr;
    QAction* actionExportTreeText = nullptr;
    QAction* actionExportTreeJson = nullptr;
    QAction* actionExportTreeDot = nullptr;
    QAction* actionExportBranchText = nullptr;
    QAction* actionExportBranchJson = nullptr;
    QAction* actionExportBranchDot = nullptr;
    QAction* actionPictureSvg = nullptr;
    QAction* actionPicturePng = nullptr;

signals:
    // An export or a picture was written to `path`.
    void exported(const QString& path);
    // A picture could not be made; a box has said why.
    void pictureFailed(const QString& reason);

private:
    void buildActions();
    void buildMenus();
    // The picture entries say when dot is missing, and which package brings it.
    void updatePictureActions();
    void updateSelectionActions();
    void showCounts();
    void applyFilter();
    // Expands the rows of the filtered tree, at most `budget` of them, so that matches show.
    void expandMatches(const QModelIndex& parent, int& budget);
    void copySelection();
    void copyBranch();
    void chooseFile();
    void exportTree(KeywordTreeExport::Format format, bool branch);
    void exportPicture(const QString& type);
    // Where an export of this tree is suggested: beside the edges file, named after it.
    QString suggestedPath(const QString& part, const QString& suffix) const;
    void warn(const QString& text);
    // Keeps the row at the top of the view in place while rows are added above it.
    QPersistentModelIndex topRow() const;

    QString edgesPath;
    // The size and time of the file when it last could not be read.
    std::optional<std::pair<qint64, QDateTime>> failedState;
    QTimer* growTimer = nullptr;
    QTimer* filterDelay = nullptr;
    QMenu* contextMenu = nullptr;
};
