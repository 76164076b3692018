package Quib::EntryScript;

=head1 NAME

Quib::EntryScript - writes the entry script "script/main.pl" of a packed program

=head1 SYNOPSIS

    use Quib::EntryScript qw(entry_script);

    my $text = entry_script(member => 'script/skysteer.pl');
    my $text = entry_script(member => 'script/tool.pl', reusable => 1);

=head1 DESCRIPTION

A packed program starts by running its member "script/main.pl". quib
generates that script for the application it packs; it does, in order:

=over

=item 1.

Refuses to run when the executable was started in the loader's reuse mode
(C<TUK_APP_REUSE> defined, even empty): "Executable was created without the
--reusable option. See 'perldoc quib'." on standard error, exit status 1.
With C<reusable> it instead runs the script that C<TUK_APP_REUSE> names
(through C<TUK::_run_external_file>) after step 4, skipping steps 2 and 3.

=item 2.

Takes the program's own zip from C<%TUK::LibCache> under C<TUK_PROGNAME>,
else reads its own file name ("script/main.pl", relative to the current
directory) as a zip.

=item 3.

Finds the application's member, whose path is written into the script
twice (the lookup and the message), the first member of exactly that name.
Without it the program stops with "main.pl: Can't open perl script
"script/NAME": No such file or directory (ARCHIVE)", ARCHIVE being the
zip handle's printable form or nothing.

=item 4.

Keeps in C<@INC> only the hooks C<TUK::find_tuk> and C<TUK::find_tuk_last>
and the paths that begin with the private directory (C<TUK_TEMP>) in
canonical form ("/" separators, no repeated ones, no "." components, ".."
resolved, no trailing "/"; on Windows "\" and an upper-case drive letter).

=item 5.

Runs the member through C<TUK::_run_member>, which does not return.

=back

The script runs inside the packed program before anything of the
application, so it uses only Perl's built-ins and what the archive runtime
has loaded already (strict, warnings, Archive::Zip, TUK). Its own names
are lexical: the application, compiled later into package main, finds
none of them.

=cut

use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(entry_script);

my $HEADER = <<'PERL';
# The entry script of a program packed by quib (generated: see
# 'perldoc quib'). It finds the application in the program's own archive,
# confines the module search list to the archive and the private
# directory, and runs the application as the main program.
use strict;
use warnings;

PERL

my $REFUSAL = <<'PERL';
if (defined $ENV{TUK_APP_REUSE}) {
    print STDERR "Executable was created without the --reusable option. See 'perldoc quib'.\n";
    exit 1;
}

PERL

# {MEMBER} stands for the member path, escaped for a double-quoted string.
my $LOOKUP = <<'PERL';
# The zip the bootstrap registered under the program name; else this
# script's own file, read as a zip.
my $zip = $TUK::LibCache{ $ENV{TUK_PROGNAME} // '' } || Archive::Zip->new(__FILE__);
my ($member) = $zip ? grep { $_->fileName eq "{MEMBER}" } $zip->members : ();
$member or die "main.pl: Can't open perl script \"{MEMBER}\": No such file or directory ("
    . ($zip // '') . ")";

PERL

# With --reusable the lookup is skipped when --reuse named a script.
my $REUSE_LOOKUP = join '',
    "# Started with --reuse: the script it names runs in place of the\n",
    "# application, with the modules of this program.\n",
    "my \$reuse = \$ENV{TUK_APP_REUSE};\n",
    "my \$member;\n",
    "unless (defined \$reuse) {\n",
    map({ length $_ ? "    $_\n" : "\n" } split /\n/, $LOOKUP =~ s/^my \(\$member\)/(\$member)/mr),
    "}\n\n";

my $TRIM = <<'PERL';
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

PERL

my $RUN = "TUK::_run_member(\$member, 1);\n";
my $REUSE_RUN = "TUK::_run_external_file(\$reuse) if defined \$reuse;\n$RUN";

sub entry_script {
    my (%opt) = @_;
    my $member = _double_quoted($opt{member} // die "entry_script needs the member path\n");
    my $text = $opt{reusable} ? join('', $HEADER, $REUSE_LOOKUP, $TRIM, $REUSE_RUN)
                              : join('', $HEADER, $REFUSAL, $LOOKUP, $TRIM, $RUN);
    $text =~ s/\{MEMBER\}/$member/g;
    return $text;
}

# The text as the inside of a Perl double-quoted string.
sub _double_quoted {
    my ($text) = @_;
    $text =~ s/([\\"\$\@])/\\$1/g;
    $text =~ s/([^\x20-\x7e])/sprintf('\\x{%x}', ord $1)/ge;
    return $text;
}

1;
