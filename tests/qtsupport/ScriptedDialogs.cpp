/*
 * A scripted UserDialogs for tests, reachable through a single installed instance. Each message
 * box is recorded, then answered from a queue of scripted buttons, falling back to the request's
 * default button once the queue is empty. Choosers record their prompt and return items the test
 * set beforehand.
 */
#include "qtsupport/ScriptedDialogs.h"

namespace lv::test {

namespace {

// Null until setInstalled runs; installed() dereferences it unchecked.
ScriptedDialogs* g_installed = nullptr;

} // namespace

ScriptedDialogs& ScriptedDialogs::installed() { return *g_installed; }
void ScriptedDialogs::setInstalled(ScriptedDialogs* dialogs) { g_installed = dialogs; }

void ScriptedDialogs::reset()
{
    m_answers.clear();
    onMessage = nullptr;
    chosenItem.reset();
    chosenFolder.reset();
    messages.clear();
    icons.clear();
    explanations.clear();
    prompts.clear();
    urls.clear();
    documents.clear();
}

int ScriptedDialogs::message(const Request& request, Icon icon, QWidget*)
{
    icons.push_back(icon);
    messages.push_back(request.message);
    explanations.push_back(request.explanation);
    // Runs before an answer is taken, so a callback calling answerNext(2) on an empty queue makes
    // this very box return 2.
    if (onMessage) onMessage(request);
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return request.defaultButton;
}

std::optional<FolderItem> ScriptedDialogs::chooseFileOrFolder(const std::string& prompt, QWidget*)
{
    prompts.push_back(prompt);
    return chosenItem;
}

std::optional<FolderItem> ScriptedDialogs::chooseFile(const std::string& prompt, QWidget*)
{
    prompts.push_back(prompt);
    return chosenItem;
}

std::optional<FolderItem> ScriptedDialogs::chooseFolder(const FolderItem&, QWidget*)
{
    // chooseFolder gets a start item, not a prompt, so "folder" is recorded instead.
    prompts.push_back("folder");
    return chosenFolder;
}

} // namespace lv::test
