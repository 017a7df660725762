#pragma once

#include "Core/Store/VersionRecord.h"

#include <QDialog>

// The import report sheet of one version: what the importer recorded, read from a copy of the record taken when
// the sheet opened. Changes nothing.
class ImportReportView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kSide = 560;
    explicit ImportReportView(const VersionRecord& version, QWidget* parent = nullptr);
};
