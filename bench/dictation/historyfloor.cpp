// The floor of reading history.json: simdjson's own On-Demand pass over the
// file, in a fresh process, as cheap as it can be while it reads everything.
// The file is read into a padded buffer (simdjson's own loader), every field
// of every entry is visited and its value read as its type says: strings
// as the raw text between their quotes (validated, escapes left as they
// are), numbers parsed, booleans and nulls checked. Prints the
// milliseconds, the fields visited, a sum of what was read (so nothing is
// skipped) and the simdjson kernel that walked the document.
//
// Built twice: as the project builds its reader, and for the AVX2 kernel
// (which On-Demand only uses when compiled for it); bench_transcriptionhistory
// runs the best one this CPU can.
//   history_floor <history.json>
#include <simdjson.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    using namespace simdjson;
    if (argc != 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    padded_string json;
    if (padded_string::load(argv[1]).get(json))
        return 1;
    ondemand::parser parser;
    ondemand::document document;
    ondemand::array array;
    if (parser.iterate(json).get(document) || document.get_array().get(array))
        return 1;
    long long fields = 0;
    double sum = 0;
    for (auto item : array) {
        ondemand::object object;
        if (std::move(item).get_object().get(object))
            return 1;
        for (auto member : object) {
            ondemand::field field;
            if (std::move(member).get(field))
                return 1;
            const ondemand::raw_json_string key = field.key();
            ondemand::value value = field.value();
            ondemand::json_type type;
            if (value.type().get(type))
                return 1;
            ondemand::raw_json_string text;
            double number = 0;
            bool flag = false;
            switch (type) {
            case ondemand::json_type::string:
                if (value.get_raw_json_string().get(text))
                    return 1;
                sum += double(text.raw()[0]);
                break;
            case ondemand::json_type::number:
                if (value.get_double().get(number))
                    return 1;
                sum += number;
                break;
            case ondemand::json_type::boolean:
                if (value.get_bool().get(flag))
                    return 1;
                sum += flag ? 1 : 0;
                break;
            case ondemand::json_type::null:
                if (value.is_null().get(flag) || !flag)
                    return 1;
                break;
            default:
                return 1; // history entries hold no nested values
            }
            sum += double(key.raw()[0]);
            ++fields;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %lld %.0f %s\n", ms, fields, sum, SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
    return 0;
}
