package TUK::Filter;

=head1 NAME

TUK::Filter - runs a chain of content filters over one script or module text

=head1 SYNOPSIS

    my $chain = TUK::Filter->new('PodStrip', 'PatchContent');
    $chain->apply(\$text, 'Foo/Bar.pm');      # filters $text in place
    my $ref = $chain->apply('/path/to/Foo/Bar.pm');   # reads the file

=head1 DESCRIPTION

The packer rewrites scripts and modules while it stores them: documentation
goes (L<TUK::Filter::PodStrip>), known modules are patched to work from a
packed archive (L<TUK::Filter::PatchContent>). Each filter is a class named
C<TUK::Filter::> plus the filter's name; this class is their common base and
also the chain that runs several of them in order.

C<new(@names)> loads the module of each named filter (a load failure is
raised) and returns a chain. Called on a filter class without names it
gives an empty object of that class.

C<apply($target, $name)> takes a reference to the text, or a file path whose
bytes are read unchanged (an empty file returns at once). Each filter gets
a fresh object and C<apply(\$text, $file_name, $name)>, where the file name
is C<$name> if given, else the path, else C<-e>. Returns the text reference.

=cut

use strict;
use warnings;

sub new {
    my ($class, @names) = @_;
    for my $name (@names) {
        require "TUK/Filter/$name.pm";
    }
    return bless [@names], $class;
}

sub apply {
    my ($self, $target, $name) = @_;
    my $ref = $target;
    my $file_name = $name;
    unless (ref $target) {
        $ref = _read_bytes($target);
        return $ref unless length $$ref;
        $name = $target unless defined $name;
        $file_name = $name;
    }
    $file_name = '-e' unless defined $file_name;

    for my $filter (@$self) {
        "TUK::Filter::$filter"->new->apply($ref, $file_name, $name);
    }
    return $ref;
}

sub _read_bytes {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$!";
    local $/;
    my $text = <$fh>;
    close $fh;
    $text = '' unless defined $text;
    return \$text;
}

1;
