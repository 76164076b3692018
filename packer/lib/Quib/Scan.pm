package Quib::Scan;

=head1 NAME

Quib::Scan - finds the modules a Perl text names in use, no and require

=head1 SYNOPSIS

    use Quib::Scan qw(module_references module_file);

    for my $ref (module_references($text)) {
        # { file => 'Foo/Bar.pm', line => 12, optional => 0 }
    }
    module_file('Foo::Bar');    # 'Foo/Bar.pm'

=head1 DESCRIPTION

A static look at a script or module, line by line, without running it: it
finds what a program may load at run time, inside routines or behind
conditions, which compiling it does not show. It knows

=over

=item * C<use>, C<no> and C<require> with a module name, at the start of a
statement (the line's start, or after C<;>, C<{> or C<}>);

=item * C<require> and C<do> with a quoted file name ending in .pm, .pl, .al
or .ix;

=item * C<use base> and C<use parent> with their class lists (none with
C<-norequire>);

=item * C<use if CONDITION, MODULE =E<gt> ...>.

=back

Documentation blocks and everything after C<__END__> or C<__DATA__> are
skipped, and so are whole-line comments. Versions (C<use 5.010>,
C<use v5.36>) are not modules.

Each reference is C<optional> when the program can live without it: inside
an C<eval> on the same line, behind an C<if> or C<unless> on the same
line, or through C<use if>. The scan does not parse Perl: a module named
in a string that looks like a statement is found too, which at worst adds
a module that exists.

=cut

use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(module_references module_file);

my $NAME = qr/[A-Za-z_]\w*(?:::\w+)*/;
my $STATEMENT_START = qr/(?:\A|[;{}])\s*/;

sub module_file {
    my ($module) = @_;
    (my $file = $module) =~ s{::}{/}g;
    return "$file.pm";
}

sub module_references {
    my ($text) = @_;
    my (@found, $in_pod);
    my $number = 0;
    for my $line (split /\n/, $text) {
        $number++;
        if ($in_pod) {
            $in_pod = 0 if $line =~ /\A=cut\b/;
            next;
        }
        if ($line =~ /\A=[a-zA-Z]/) {
            $in_pod = 1;
            next;
        }
        last if $line =~ /\A__(?:END|DATA)__\b/;
        next if $line =~ /\A\s*#/;
        push @found, map { { %$_, line => $number } } _line_references($line);
    }
    return @found;
}

sub _line_references {
    my ($line) = @_;
    my @refs;
    my $conditional = $line =~ /\b(?:if|unless)\b/ ? 1 : 0;

    while ($line =~ /$STATEMENT_START(use|no|require)\s+($NAME)(?![\w:])/g) {
        my ($verb, $name) = ($1, $2);
        my $rest = substr($line, $+[0]);
        my $before = substr($line, 0, $-[1]);
        my $optional = $conditional || $before =~ /\beval\b/ ? 1 : 0;
        next if $name =~ /\A(?:v\d+|__\w+)\z/;
        if ($verb eq 'use' && ($name eq 'base' || $name eq 'parent')) {
            push @refs, { file => module_file($name), optional => $optional };
            next if $rest =~ /-norequire/;
            push @refs, map { { file => module_file($_), optional => $optional } } _class_list($rest);
            next;
        }
        if ($verb eq 'use' && $name eq 'if') {
            push @refs, { file => 'if.pm', optional => $optional };
            push @refs, { file => module_file($1), optional => 1 }
                if $rest =~ /,\s*(?:'|"|\bq\w?\s*.)?($NAME)/;
            next;
        }
        push @refs, { file => module_file($name), optional => $optional };
    }

    while ($line =~ /\b(require|do)\s*\(?\s*(['"])([\w\/.+-]+\.(?:pm|pl|al|ix))\2/g) {
        my $before = substr($line, 0, $-[1]);
        push @refs, { file => $3, optional => ($conditional || $before =~ /\beval\b/ || $1 eq 'do') ? 1 : 0 };
    }
    while ($line =~ /\beval\s*(['"])\s*(?:require|use)\s+($NAME)/g) {
        push @refs, { file => module_file($2), optional => 1 };
    }
    return @refs;
}

# Class names in the rest of a "use base"/"use parent" line: quoted words
# and the words of qw().
sub _class_list {
    my ($rest) = @_;
    my @names;
    while ($rest =~ /\bqw\s*([^\w\s])(.*?)(?:\1|[)\]}>])/g) {
        push @names, grep { /\A$NAME\z/ } split ' ', $2;
    }
    (my $without_qw = $rest) =~ s/\bqw\s*[^\w\s].*?(?:[)\]}>]|\z)//g;
    while ($without_qw =~ /(['"])($NAME)\1/g) {
        push @names, $2;
    }
    return @names;
}

1;
