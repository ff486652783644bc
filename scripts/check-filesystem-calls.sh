#!/usr/bin/env bash
# Checks that the C++ files under src/ (or the files named) call no std::filesystem operation in
# its throwing form: one that reports a failure by throwing filesystem_error, which nothing in
# the program catches, instead of through a std::error_code. On failure lists each call as
# file:line and fails.
#
# A call of an operation (std::filesystem::name(...) or through a namespace alias of it) is
# accepted when its last argument is a variable declared as a std::error_code in the same file,
# or when its one argument is a file status (status(...) or symlink_status(...)). Directory
# iterators are accepted when made with an error_code and advanced with increment(ec), never
# with ++ or a range-for, and a directory_entry's queries (e.g. is_directory()) only with one.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# > 0)); then
    files=("$@")
else
    mapfile -t files < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
fi

exec perl -e '
use strict;
use warnings;

# The operations of <filesystem> with an overload that throws.
my $ops = join "|", qw(
    absolute canonical weakly_canonical relative proximate copy copy_file copy_symlink
    create_directory create_directories create_hard_link create_symlink
    create_directory_symlink current_path exists equivalent file_size hard_link_count
    last_write_time permissions read_symlink remove remove_all rename resize_file space
    status symlink_status temp_directory_path is_block_file is_character_file is_directory
    is_empty is_fifo is_other is_regular_file is_socket is_symlink);
# The queries that also take a file status, which never throws.
my $statusQueries = qr/^(?:exists|is_block_file|is_character_file|is_directory|is_fifo|is_other|is_regular_file|is_socket|is_symlink)$/;
# A directory_entry'"'"'s members that throw unless given an error_code.
my $members = qr/\b(?:is_block_file|is_character_file|is_directory|is_fifo|is_other|is_regular_file|is_socket|is_symlink|file_size|hard_link_count|last_write_time|symlink_status|refresh)\s*\(\s*\)/;

my $failures = 0;

# The text of the balanced parentheses that open at $open in $text, without them.
sub arguments {
    my ($text, $open) = @_;
    my $depth = 0;
    for (my $i = $open; $i < length $text; ++$i) {
        my $c = substr($text, $i, 1);
        ++$depth if $c eq "(";
        if ($c eq ")") {
            --$depth;
            return substr($text, $open + 1, $i - $open - 1) if $depth == 0;
        }
    }
    return undef;
}

# The top-level arguments of an argument text.
sub split_arguments {
    my ($text) = @_;
    my @args;
    my ($depth, $start) = (0, 0);
    for (my $i = 0; $i < length $text; ++$i) {
        my $c = substr($text, $i, 1);
        ++$depth if $c =~ /[(\[{<]/;
        --$depth if $c =~ /[)\]}>]/;
        if ($c eq "," && $depth == 0) {
            push @args, substr($text, $start, $i - $start);
            $start = $i + 1;
        }
    }
    push @args, substr($text, $start) if $text =~ /\S/;
    s/^\s+|\s+$//g for @args;
    return @args;
}

sub line_of {
    my ($text, $offset) = @_;
    return 1 + (substr($text, 0, $offset) =~ tr/\n//);
}

sub report {
    my ($file, $text, $offset, $what) = @_;
    printf STDERR "%s:%d: %s\n", $file, line_of($text, $offset), $what;
    ++$failures;
}

for my $file (@ARGV) {
    open my $in, "<", $file or die "check-filesystem-calls: cannot read $file: $!\n";
    local $/;
    my $text = <$in>;
    close $in;
    next unless $text =~ /filesystem/;
    # Comments and string literals say nothing about calls.
    $text =~ s{//[^\n]*}{" " x length $&}ge;
    $text =~ s{/\*.*?\*/}{my $m = $&; $m =~ s/[^\n]/ /g; $m}gse;
    $text =~ s{"(?:\\.|[^"\\\n])*"}{" " x length $&}ge;

    my @namespaces = ("std::filesystem");
    push @namespaces, $1 while $text =~ /namespace\s+(\w+)\s*=\s*(?:::)?std::filesystem\s*;/g;
    my $ns = join "|", map { quotemeta } @namespaces;
    my %codes = map { $_ => 1 } ($text =~ /\berror_code\s*&?\s*(\w+)/g);

    while ($text =~ /using\s+namespace\s+(?:::)?std::filesystem\b/g) {
        report($file, $text, $-[0], "using namespace std::filesystem hides which calls throw");
    }
    while ($text =~ /(?<![\w:])(?:$ns)::($ops)\s*\(/g) {
        my ($name, $at, $open) = ($1, $-[0], $+[0] - 1);
        my @args = split_arguments(arguments($text, $open) // "");
        next if @args && $codes{$args[-1]};
        next if @args == 1 && $name =~ $statusQueries
             && $args[0] =~ /^(?:(?:$ns)::)?(?:symlink_)?status\s*\(/;
        report($file, $text, $at, "$name() without an error_code throws filesystem_error");
    }
    my %iterators;
    while ($text =~ /(?<![\w:])(?:$ns)::(?:recursive_)?directory_iterator\s+(\w+)\s*(\()?/g) {
        my ($name, $at, $open) = ($1, $-[0], defined $2 ? $+[0] - 1 : -1);
        $iterators{$name} = 1;
        next if $open < 0;
        my @args = split_arguments(arguments($text, $open) // "");
        next if @args && $codes{$args[-1]};
        report($file, $text, $at, "a directory_iterator made without an error_code throws");
    }
    while ($text =~ /:\s*(?:$ns)::(?:recursive_)?directory_iterator\s*[({]/g) {
        report($file, $text, $-[0], "a range-for over a directory_iterator throws on ++");
    }
    for my $name (keys %iterators) {
        while ($text =~ /(?:\+\+\s*\b$name\b|\b$name\s*\+\+)/g) {
            report($file, $text, $-[0], "++$name on a directory_iterator throws; use increment(ec)");
        }
    }
    if ($text =~ /directory_(?:entry|iterator)/) {
        while ($text =~ /(?:\.|->)\s*$members/g) {
            report($file, $text, $-[0], "a directory_entry query without an error_code throws");
        }
    }
}
if ($failures) {
    print STDERR "check-filesystem-calls: $failures throwing std::filesystem call(s); pass a "
               . "std::error_code and report its failure\n";
    exit 1;
}
' "${files[@]}"
