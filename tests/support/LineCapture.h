#pragma once

#include <streambuf>
#include <string>
#include <utility>

// A stream buffer that hands every complete line written to it, without its
// newline, to onLine(line) the moment the newline arrives; put it in place of
// std::cout's buffer to watch a routine's progress lines as they come.
template <typename OnLine>
class LineCapture : public std::streambuf {
public:
    explicit LineCapture(OnLine onLine) : m_OnLine(std::move(onLine)) {}

protected:
    int overflow(int c) override
    {
        if (c == '\n') {
            m_OnLine(m_Line);
            m_Line.clear();
        } else if (c != EOF) {
            m_Line.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    OnLine m_OnLine;
    std::string m_Line;
};
