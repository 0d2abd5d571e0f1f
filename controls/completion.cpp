/*
 * Builds a bash completion script as one string: the word arrays, then a function that finds the
 * word before the cursor and the part typed so far, then the line that registers it. Value replies
 * are branches of a case on the previous word, and each branch returns, so the option words at the
 * end of the function are offered only when no branch matched. Names and words go into the script
 * without escaping, so the rows must use ones that bash reads literally.
 */
#include "controls/completion.h"

#include <algorithm>

namespace {

// Turns "vocoder-sim" into "_vocoder_sim". The result is also the prefix of the array names, and a
// bash variable name cannot hold a dash.
std::string function_name(const char *program)
{
    std::string name = std::string("_") + program;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// "a | b | c" of `words`.
std::string alternatives(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " | ") + word;
    return text;
}

const char *file_reply(WordValue value)
{
    switch (value) {
    case WordValue::kSvgFile:
        // The first compgen gives folders, the second files. The "!" negates the filter, so names
        // that do not match are dropped: a.SVG stays and a.png goes.
        return "        # The drawing's name must end in .svg, in any case.\n"
               "        compopt -o filenames 2>/dev/null || true\n"
               "        mapfile -t COMPREPLY < <(\n"
               "            compgen -d -- \"$cur\" || true\n"
               "            compgen -f -X '!*.[sS][vV][gG]' -- \"$cur\" || true\n"
               "        )\n";
    case WordValue::kFileOrDash:
        // The test on "-" holds when nothing or just "-" has been typed, so the dash is not
        // offered once a file name has been started.
        return "        # A file, or \"-\": standard input or output.\n"
               "        compopt -o filenames 2>/dev/null || true\n"
               "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
               "        if [[ - == \"$cur\"* ]]; then\n"
               "            COMPREPLY+=(-)\n"
               "        fi\n";
    // Both leave the switch for the plain file reply below; case_branches asks for a reply only
    // for the three file kinds, not for kNumber.
    case WordValue::kFile:
    case WordValue::kNumber: break;
    }
    return "        compopt -o filenames 2>/dev/null || true\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
}

// The case branches: the words that take files (by kind), each list of
// words, then the values left to the user.
std::string case_branches(const CompletionProgram &program,
                          const std::vector<const ControlInfo *> &infos)
{
    std::string text;
    // One branch for each file kind, shared by the words that take it. Long options marked
    // "@files" join the kFile branch.
    for (WordValue kind : {WordValue::kFileOrDash, WordValue::kFile, WordValue::kSvgFile}) {
        std::vector<std::string> words;
        for (const ShortWord &word : program.shortWords) {
            if (word.value == kind)
                words.push_back(word.word);
        }
        for (const ControlInfo *info : infos) {
            if (kind == WordValue::kFile && info->commandLine && info->completion != nullptr &&
                std::string(info->completion) == "@files")
                words.push_back(std::string("--") + info->name);
        }
        // A kind without words is left out, because a case branch with an empty pattern is a
        // syntax error in bash.
        if (!words.empty())
            text += "    " + alternatives(words) + ")\n" + file_reply(kind) +
                    "        return\n        ;;\n";
    }
    std::vector<std::string> free;
    for (const ShortWord &word : program.shortWords) {
        if (word.value == WordValue::kNumber)
            free.push_back(word.word);
    }
    for (const ControlInfo *info : infos) {
        // A flag gets no branch: the word after it is not its value, so the script goes on to
        // offer the option words.
        if (!info->commandLine || info->valueWord == nullptr)
            continue;
        const std::string option = std::string("--") + info->name;
        if (info->completion == nullptr) {
            free.push_back(option);
            continue;
        }
        const std::string words = info->completion;
        // These options already have their branch from the loop over the file kinds.
        if (words == "@files")
            continue;
        // A word that ends in ":" is the start of a value, not all of it.
        const bool open = words.find(':') != std::string::npos;
        // compgen matches the words against cur and then puts keep in front of each reply. A colon
        // in one word turns off the trailing space for the whole branch, since nospace applies to
        // the completion and not to a single reply.
        text += "    " + option + ")\n" +
                (open ? "        compopt -o nospace 2>/dev/null || true\n" : "") +
                "        mapfile -t COMPREPLY < <(compgen -P \"$keep\" -W \"" + words +
                "\" -- \"$cur\")\n        return\n        ;;\n";
    }
    // The branch holds only a return, so COMPREPLY stays empty. Without it the option words would
    // be offered where a number or a form belongs.
    if (!free.empty())
        text += "    " + alternatives(free) + ")\n        return\n        ;;\n";
    return text;
}

// "(a b c)" wrapped after about 90 columns.
std::string word_array(const std::string &name, const std::vector<std::string> &words)
{
    std::string text = name + "=(";
    size_t column = text.size();
    for (size_t i = 0; i < words.size(); ++i) {
        // The first word stays on the opening line whatever its length. At column 85 a word of 5
        // characters still fits (90), while one of 6 makes 91 and starts a new line, whose indent
        // of 4 is counted.
        if (i > 0 && column + words[i].size() > 90) {
            text += "\n    ";
            column = 4;
        } else if (i > 0) {
            text += " ";
            ++column;
        }
        text += words[i];
        column += words[i].size();
    }
    return text + ")\n";
}

}  // namespace

std::string bash_completion(const CompletionProgram &program,
                            const std::vector<const ControlInfo *> &infos)
{
    const std::string name = function_name(program.program);
    std::vector<std::string> shortWords;
    for (const ShortWord &word : program.shortWords)
        shortWords.push_back(word.word);
    std::vector<std::string> longWords;
    for (const ControlInfo *info : infos) {
        if (info->commandLine)
            longWords.push_back(std::string("--") + info->name);
    }
    std::string text = std::string("# bash completion for ") + program.program +
                       "                              -*- shell-script -*-\n"
                       "# shellcheck shell=bash\n"
                       "#\n"
                       "# Made from the program's option rows.  Completes the option words, file\n"
                       "# names where a word takes one, and the listed words of the options that\n"
                       "# take one.  Numbers and forms are left to the user.\n\n";
    text += word_array(name + "_short_options", shortWords);
    text += word_array(name + "_long_options", longWords);
    text += name + "_options=(\"${" + name + "_short_options[@]}\" \"${" + name +
            "_long_options[@]}\")\n\n";
    text += name + "()\n{\n";
    // Where bash splits at "=", "--rate=4" arrives as three words: cur is "4", prev is "=", and
    // prev is then moved back to "--rate". Unsplit, the same text gives prev "--rate", keep
    // "--rate=" and cur "4". This must come before the case, whose branches use all three
    // variables.
    text += "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
            "    local prev=${COMP_WORDS[COMP_CWORD - 1]:-}\n"
            "    COMPREPLY=()\n\n"
            "    # \"--name=value\": bash splits it at \"=\" (COMP_WORDBREAKS); the value\n"
            "    # being typed belongs to the word before the \"=\".  Right after the \"=\"\n"
            "    # the word being replaced is \"=\" itself, so the replies keep it.\n"
            "    local keep=\n"
            "    if [[ $cur == = ]]; then\n"
            "        cur=\n"
            "        keep=\"=\"\n"
            "    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then\n"
            "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
            "    elif [[ $cur == --*=* ]]; then\n"
            "        # \"=\" is no word break here: the whole word is replaced.\n"
            "        prev=${cur%%=*}\n"
            "        keep=$prev=\n"
            "        cur=${cur#*=}\n"
            "    fi\n\n"
            "    case $prev in\n";
    text += case_branches(program, infos);
    // Reached when no branch has returned: the word is completed as an option, short or long.
    text += "    esac\n\n"
            "    mapfile -t COMPREPLY < <(compgen -W \"${" +
            name + "_options[*]}\" -- \"$cur\")\n}\n";
    text += std::string("complete -F ") + name + " " + program.program + "\n";
    return text;
}
