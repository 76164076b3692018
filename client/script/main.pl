# The entry script of a program packed by quib (generated: see
# 'perldoc quib'). It finds the application in the program's own archive,
# confines the module search list to the archive and the private
# directory, and runs the application as the main program.
use strict;
use warnings;

if (defined $ENV{TUK_APP_REUSE}) {
    print STDERR "Executable was created without the --reusable option. See 'perldoc quib'.\n";
    exit 1;
}

# The zip the bootstrap registered under the program name; else this
# script's own file, read as a zip.
my $zip = $TUK::LibCache{ $ENV{TUK_PROGNAME} // '' } || Archive::Zip->new(__FILE__);
my ($member) = $zip ? grep { $_->fileName eq "script/skysteer.pl" } $zip->members : ();
$member or die "main.pl: Can't open perl script \"script/skysteer.pl\": No such file or directory ("
    . ($zip // '') . ")";

# The private directory in canonical form: one separator between
# components, no "." components, ".." resolved, no trailing separator.
my $private = do {
    my $windows = $^O eq 'MSWin32';
    my $separator = $windows ? "\\" : '/';
    my $path = $ENV{TUK_TEMP} // '';
    $path =~ tr{/}{\\} if $windows;
    my $root = index($path, $separator) == 0 ? $separator : '';
    my @parts;
    for my $part (split /\Q$separator\E+/, $path) {
        next if $part eq '' || $part eq '.';
        if ($part eq '..' && @parts && $parts[-1] ne '..') { pop @parts; next }
        next if $part eq '..' && $root;
        push @parts, $part;
    }
    my $canonical = $root . join($separator, @parts);
    $canonical =~ s/\A([a-z]):/\U$1\E:/ if $windows;
    $canonical;
};

# Modules come from the archive and the private directory only: the two
# archive hooks and paths below the private directory stay, nothing else.
@INC = grep {
    ref $_ ? ref $_ eq 'CODE' && ($_ == \&TUK::find_tuk || $_ == \&TUK::find_tuk_last)
           : length $private && index($_, $private) == 0
} @INC;

TUK::_run_member($member, 1);
