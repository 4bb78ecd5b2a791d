#include "Doveraz/Generators/ContextFilesSection.h"

namespace doveraz {

ContextFilesSection::ContextFilesSection(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("contextFilesSection"));
}

ContextFilesSection::~ContextFilesSection() = default;

void ContextFilesSection::clear()
{
    if (m_contextFiles.isEmpty())
        return;
    m_contextFiles.clear();
    emit contextFilesChanged();
}

} // namespace doveraz
